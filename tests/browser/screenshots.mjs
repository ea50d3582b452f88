// Saves the page's main states at the window's size under build/screenshots/, to check the look by eye:
//   node tests/browser/screenshots.mjs   (after npm --prefix ui run build and building the harness)
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { FixtureHome, eventually, launchBrowser, openPage } from './fixture.mjs';
import { fillHome, row, scan, settled } from './scenario.mjs';
import { repoRoot } from './server.mjs';

const out = join(repoRoot, 'build', 'screenshots');
mkdirSync(out, { recursive: true });

const home = new FixtureHome();
fillHome(home);
const browser = await launchBrowser();
const t = await openPage(browser, home);
let { page } = t;
const shot = async (name) => {
  // Let transitions and the notification's entrance finish.
  await page.waitForTimeout(450);
  await page.screenshot({ path: join(out, `${name}.png`) });
  console.log(join(out, `${name}.png`));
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
  await page.locator('.model-table th.col-check .checkbox').click();
  await page.locator('.model-table th.col-check .checkbox').click();

  await row(page, 'llama').locator('.action-btn--trash').click();
  await eventually(async () => {
    if ((await page.locator('.toast').count()) === 0) throw new Error('no notification yet');
  });
  await shot('05-notification');
  await page.locator('.toast').click();
  await settled(page);
  await page.locator('.model-table tbody tr').last().scrollIntoViewIfNeeded();
  await shot('06-trash-rows');

  await page.locator('.tab', { hasText: 'Custom' }).click();
  await shot('07-custom-folders');
  await page.locator('.tab', { hasText: 'All' }).click();

  await t.close();
  // The banner's look only: this page is handed an update document instead of asking the backend.
  const banner = await openPage(browser, home, {
    initScript: () => {
      const bridge = window.webkit.messageHandlers.tarnwell;
      const send = bridge.postMessage.bind(bridge);
      bridge.postMessage = (m) =>
        m.cmd === 'check_update'
          ? Promise.resolve({ version: '0.4.0', notes: 'Faster scans of large folders', download_url: 'https://tarnwell.app/download' })
          : send(m);
    },
  });
  page = banner.page;
  await page.waitForSelector('.update-banner');
  await shot('08-update-banner');
  await banner.close();
} finally {
  await browser.close();
  home.remove();
}
