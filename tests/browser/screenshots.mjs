// Saves the page's main states at the window's default size and at its minimum under build/screenshots/,
// to check the look by eye:
//   node tests/browser/screenshots.mjs   (after npm --prefix ui run build and building the harness)
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { FixtureHome, eventually, launchBrowser, openPage } from './fixture.mjs';
import { answering, fillHome, row, scan, settled } from './scenario.mjs';
import { repoRoot } from './server.mjs';

const out = join(repoRoot, 'build', 'screenshots');
mkdirSync(out, { recursive: true });

const sizes = [
  { width: 1100, height: 700 },
  { width: 900, height: 500 },
];
const browser = await launchBrowser();
try {
  for (const viewport of sizes) await shootAll(viewport);
} finally {
  await browser.close();
}

async function shootAll(viewport) {
  const home = new FixtureHome();
  fillHome(home);
  const folders = ['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'zeta'].map((n) => join(home.home, 'models', n));
  for (const f of folders) mkdirSync(f, { recursive: true });
  mkdirSync(join(home.home, '.tarnwell'), { recursive: true });
  writeFileSync(join(home.home, '.tarnwell/custom_paths.json'), JSON.stringify(folders));
  const evil = home.file(`Downloads/${'long-folder-name-'.repeat(12)}/evil\u202Efdp.gguf`, 80_000_000);
  const t = await openPage(browser, home, { viewport });
  let { page } = t;
  const size = `${viewport.width}x${viewport.height}`;
  const shot = async (name) => {
    // Let transitions and the notification's entrance finish.
    await page.waitForTimeout(450);
    await page.screenshot({ path: join(out, `${size}-${name}.png`) });
    console.log(join(out, `${size}-${name}.png`));
  };

  try {
    await settled(page);
    await shot('01-empty');

    await scan(page, { loose: true });
    await shot('02-scanned');

    await page.locator('.searchbar__input').fill('gguf');
    await shot('03-filtered');
    await page.locator('.searchbar__clear').click();

    await row(page, 'mistral').locator('.checkbox').click();
    await row(page, 'copy-a').locator('.checkbox').click();
    await page.locator('.model-table tbody tr').nth(2).hover();
    await shot('04-selection-footer');

    // A failure that names a long path: a restore that meets a file in the way, while the footer shows.
    await row(page, 'evil').locator('.action-btn--trash').click();
    await eventually(async () => {
      if ((await page.locator('.row--in-trash').count()) === 0) throw new Error('no trash row yet');
    });
    writeFileSync(evil, 'in the way');
    await page.locator('.row--in-trash .action-btn--restore').first().click();
    await eventually(async () => {
      if ((await page.locator('.toast--error').count()) === 0) throw new Error('no notification yet');
    });
    await shot('05-notification');
    await page.locator('.toast').click();
    await page.locator('.model-table th.col-check .checkbox').click();
    await page.locator('.model-table th.col-check .checkbox').click();
    await settled(page);
    await page.locator('.model-table tbody tr').last().scrollIntoViewIfNeeded();
    await shot('06-trash-rows');

    await page.locator('.tab', { hasText: 'Custom' }).click();
    await shot('07-custom-folders');
    await page.locator('.tab', { hasText: 'All' }).click();

    await t.close();
    // The banner's look only: this page is handed an update document instead of asking the backend.
    const banner = await openPage(browser, home, {
      viewport,
      initScript: () => {
        const bridge = window.webkit.messageHandlers.tarnwell;
        const send = bridge.postMessage.bind(bridge);
        bridge.postMessage = (m) =>
          m.cmd === 'check_update'
            ? Promise.resolve(JSON.stringify({ version: '0.4.0', notes: 'Faster scans of large folders', download_url: 'https://tarnwell.app/download' }))
            : send(m);
      },
    });
    page = banner.page;
    await page.waitForSelector('.update-banner');
    await shot('08-update-banner');
    await banner.close();

    const failing = await openPage(browser, home, {
      viewport,
      ...answering({ scan_all: [{ error: `Cannot read ${home.home}/.ollama/models: Permission denied (os error 13)` }] }),
    });
    page = failing.page;
    await page.locator('.topbar__scan-btn').click();
    await page.waitForSelector('.scan-failed');
    await shot('09-scan-failed');
    await failing.close();
  } finally {
    home.remove();
  }
}
