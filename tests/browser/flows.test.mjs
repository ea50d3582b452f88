// The command flows against the real backend: trash, restore, delete, folders, moves, export, update.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { after, afterEach, beforeEach, describe, test } from 'node:test';
import { eventually, openPage } from './fixture.mjs';
import { answering, dismissToast, expectToast, footerLocator, pageSession, row, rowNames, rowsLocator, scan, scanResult, settled, text } from './scenario.mjs';

const s = pageSession({ fill: true });

async function open(options) {
  s.t = await openPage(s.browser, s.home, options);
  return s.t;
}

const trashFiles = () => readdirSync(join(s.home.home, '.local/share/Trash/files')).sort();
const trashRows = (page) => page.locator('.model-table tbody tr.row--in-trash');

describe('trash', () => {
  test('a single trash frees the row, notifies and lists the entry below the scanned rows', async () => {
    const { page } = await open();
    await scan(page, { loose: true });
    await row(page, 'llama').locator('.action-btn--trash').click();
    await expectToast(page, 'Moved to Trash · freed 4.92 GB', 'success');
    assert.equal(await page.locator('.toast__icon').textContent(), '✓');
    assert.equal(existsSync(s.files.llama), false);
    assert.deepEqual(trashFiles(), ['llama-3-8b-instruct.Q4_K_M.gguf']);

    await eventually(async () => assert.equal(await trashRows(page).count(), 1));
    const entry = trashRows(page).first();
    assert.equal(await entry.locator('.cell-name__text').textContent(), 'llama-3-8b-instruct.Q4_K_M.gguf');
    assert.equal(await entry.locator('.cell-name__desc').textContent(), `Was: ${s.files.llama}`);
    assert.equal(await entry.locator('.badge--risky').textContent(), 'In Trash');
    assert.equal(await entry.locator('.cell-date').textContent(), 'Today');
    assert.equal(await entry.locator('.checkbox').count(), 0);
    assert.deepEqual(await entry.locator('.action-btn').allTextContents(), ['Restore', 'Forever']);
    assert.equal(await text(page, '.topbar__total'), 'You can recover up to 34.72 GB');
    assert.equal((await rowNames(page)).at(-1), 'llama-3-8b-instruct.Q4_K_M.gguf', 'trash rows come last');

    // Trash rows show on All only, whatever the filter.
    await page.locator('.searchbar__input').fill('mistral');
    assert.deepEqual(await rowNames(page), ['mistral-7b-v0.3.Q8_0.gguf', 'llama-3-8b-instruct.Q4_K_M.gguf']);
    await page.locator('.tab', { hasText: 'Loose Files' }).click();
    assert.equal(await trashRows(page).count(), 0);

    // The notification goes when clicked.
    await page.locator('.tab', { hasText: 'All' }).click();
    await dismissToast(page);
    assert.equal(await page.locator('.toast').count(), 0);
  });

  test('a bulk trash works through the selection and counts what was trashed', async () => {
    const { page } = await open();
    await scan(page, { loose: true });
    await row(page, 'mistral').locator('.checkbox').click();
    await row(page, 'copy-a').locator('.checkbox').click();
    await page.locator('.footer__trash-btn').click();
    await expectToast(page, 'Moved 2 models to Trash · freed 7.76 GB', 'success');
    assert.equal(await footerLocator(page).count(), 0);
    assert.deepEqual(trashFiles(), ['copy-a.onnx', 'mistral-7b-v0.3.Q8_0.gguf']);
    await eventually(async () => assert.equal(await trashRows(page).count(), 2));
    const calls = await page.evaluate(() => window.__tarnwellCalls.filter((c) => c.cmd === 'move_to_trash').map((c) => c.args));
    assert.deepEqual(
      calls.map((a) => [a.modelName, a.sizeBytes, a.allPaths]),
      [
        ['mistral-7b-v0.3.Q8_0.gguf', 7_700_000_000, [s.files.mistral]],
        ['copy-a.onnx', 60_000_000, [s.files.copyA]],
      ],
    );
  });

  test('a bulk trash whose models are all gone says 0 of them moved and why, and keeps their rows, deselected', async () => {
    const { page } = await open();
    await scan(page, { loose: true });
    rmSync(s.files.copyA);
    rmSync(s.files.copyB);
    await row(page, 'copy-a').locator('.checkbox').click();
    await row(page, 'copy-b').locator('.checkbox').click();
    await page.locator('.footer__trash-btn').click();
    await expectToast(
      page,
      'Moved 0 of 2 models to Trash; copy-b.onnx: Nothing was moved to the Trash: the files are no longer there. Scan again to refresh the list.',
      'error',
    );
    assert.ok((await rowNames(page)).includes('copy-a.onnx'));
    assert.equal(await page.locator('.row--selected').count(), 0);
  });

  test('a bulk trash in which one model fails says what was done and why one row stays, as an error', async () => {
    const { page } = await open();
    await scan(page, { loose: true });
    // The immutable flag holds even for root: the file can be neither renamed into the Trash nor removed.
    execFileSync('chattr', ['+i', s.files.llama]);
    try {
      for (const name of ['mistral', 'llama', 'copy-a']) await row(page, name).locator('.checkbox').click();
      await page.locator('.footer__trash-btn').click();
      await expectToast(
        page,
        'Moved 2 of 3 models to Trash · freed 7.76 GB; llama-3-8b-instruct.Q4_K_M.gguf: ' +
          `Could not trash ${s.files.llama}: Trash operation failed: Operation not permitted (os error 1)`,
        'error',
      );
      assert.deepEqual(trashFiles(), ['copy-a.onnx', 'mistral-7b-v0.3.Q8_0.gguf']);
      assert.ok(existsSync(s.files.llama));
      assert.ok((await rowNames(page)).includes('llama-3-8b-instruct.Q4_K_M.gguf'), 'the failed row stays');
      assert.equal(await page.locator('.row--selected').count(), 0);
      assert.equal(await footerLocator(page).count(), 0);
    } finally {
      execFileSync('chattr', ['-i', s.files.llama]);
    }
  });

  test('a trash of a model whose files are already gone says so and keeps the row', async () => {
    const { page } = await open();
    await scan(page, { loose: true });
    rmSync(s.files.llama);
    await row(page, 'llama').locator('.action-btn--trash').click();
    await expectToast(
      page,
      'Nothing was moved to the Trash: the files are no longer there. Scan again to refresh the list.',
      'error',
    );
    assert.equal(await row(page, 'llama').count(), 1);
    assert.equal(await trashRows(page).count(), 0);
  });

  test('a trash that takes only some paths claims nothing and keeps the row and the totals', async () => {
    const model = { id: 'hf-org-split', name: 'org/split', source: 'HuggingFace', sizeBytes: 2_000_000_000 };
    model.allPaths = ['/nowhere/a.safetensors', '/nowhere/b.safetensors'];
    const outcome = { success: false, deletedPaths: [model.allPaths[1]], error: 'Could not trash /nowhere/a.safetensors: Device or resource busy' };
    const { page } = await open(answering({ scan_all: [{ value: scanResult([model]) }], move_to_trash: [{ value: outcome }] }));
    await scan(page);
    assert.equal(await text(page, '.topbar__total'), 'You can recover up to 2.00 GB');
    await row(page, 'org/split').locator('.action-btn--trash').click();
    await expectToast(page, `Moved 1 of 2 paths of org/split to the Trash: ${outcome.error}`, 'error');
    assert.equal(await row(page, 'org/split').count(), 1);
    assert.equal(await text(page, '.topbar__total'), 'You can recover up to 2.00 GB');
    assert.equal(await text(page, '.disk-legend'), 'HuggingFace: 2.00 GB');
    await settled(page);
    assert.equal(await page.evaluate(() => window.__tarnwellCalls.filter((c) => c.cmd === 'scan_trash').length), 2, 'the part that went is listed');
  });

  test('a trashed link says where the data stays and claims nothing freed', async () => {
    const target = join(s.home.root, 'external', 'models--org--m');
    mkdirSync(target, { recursive: true });
    writeFileSync(join(target, 'model.safetensors'), 'weights');
    const link = join(s.home.home, '.cache/huggingface/hub/models--org--m');
    mkdirSync(dirname(link), { recursive: true });
    symlinkSync(target, link);
    const model = { id: 'hf-org-m', name: 'org/m', source: 'HuggingFace', sizeBytes: 151_000_000, reclaimableBytes: 0 };
    Object.assign(model, { primaryPath: link, allPaths: [link], description: `Moved to ${target}` });
    const { page } = await open(answering({ scan_all: [{ value: scanResult([model]) }] }));
    await scan(page);
    await row(page, 'org/m').locator('.action-btn--trash').click();
    await expectToast(page, `Moved the link to Trash · the data stays at ${target}`, 'success');
    assert.equal(existsSync(link), false);
    assert.equal(readFileSync(join(target, 'model.safetensors'), 'utf8'), 'weights');
  });

  test('restore puts the file back, and delete forever empties the entry from the trash', async () => {
    const { page } = await open();
    await scan(page, { loose: true });
    await row(page, 'llama').locator('.action-btn--trash').click();
    await expectToast(page, 'Moved to Trash · freed 4.92 GB', 'success');
    await row(page, 'mistral').locator('.action-btn--trash').click();
    await expectToast(page, 'Moved to Trash · freed 7.70 GB', 'success');
    await eventually(async () => assert.equal(await trashRows(page).count(), 2));

    await trashRows(page).filter({ hasText: 'llama' }).locator('.action-btn--restore').click();
    await expectToast(page, 'Restored successfully', 'success');
    assert.equal(statSync(s.files.llama).size, 4_920_000_000);
    await eventually(async () => assert.equal(await trashRows(page).count(), 1));
    assert.equal(await row(page, 'llama').count(), 0, 'the restored model returns only with the next scan');

    await trashRows(page).filter({ hasText: 'mistral' }).locator('.action-btn', { hasText: 'Forever' }).click();
    await expectToast(page, 'Deleted permanently', 'success');
    await eventually(async () => assert.equal(await trashRows(page).count(), 0));
    assert.deepEqual(trashFiles(), []);
    assert.equal(existsSync(s.files.mistral), false);

    await scan(page);
    assert.ok((await rowNames(page)).includes('llama-3-8b-instruct.Q4_K_M.gguf'));
  });

  test('a restore that meets a file in the way shows the backend message', async () => {
    const { page } = await open();
    await scan(page, { loose: true });
    await row(page, 'llama').locator('.action-btn--trash').click();
    await expectToast(page, 'Moved to Trash · freed 4.92 GB', 'success');
    writeFileSync(s.files.llama, 'in the way');
    await eventually(async () => assert.equal(await trashRows(page).count(), 1));
    await trashRows(page).locator('.action-btn--restore').click();
    await expectToast(page, `Something already exists at ${s.files.llama}. Move it away and try again.`, 'error');
    assert.equal(await page.locator('.toast__icon').textContent(), '✕');
    assert.equal(await trashRows(page).count(), 1);
  });

  test('trash entries from an earlier run show before any scan', async () => {
    let s = await open();
    await scan(s.page, { loose: true });
    await row(s.page, 'llama').locator('.action-btn--trash').click();
    await expectToast(s.page, 'Moved to Trash · freed 4.92 GB', 'success');
    await s.close();
    s.t = undefined;

    s = await open();
    await eventually(async () => assert.deepEqual(await rowNames(s.page), ['llama-3-8b-instruct.Q4_K_M.gguf']));
    assert.equal(await text(s.page, '.topbar__hint'), 'Click Scan to find local AI models');
    const all = s.page.locator('.model-table th.col-check .checkbox');
    await all.click();
    assert.equal(await all.getAttribute('class'), 'checkbox checkbox--checked');
    assert.match((await rowsLocator(s.page).first().getAttribute('class')) ?? '', /row--selected/);
    assert.equal(await footerLocator(s.page).count(), 0, 'the footer counts scanned models only');
  });
});

describe('custom folders', () => {
  test('a folder is added through the dialog, scanned, listed and removed', async () => {
    const { page, harness } = await open();
    const folder = join(s.home.home, 'models-extra');
    await harness.queueDialog(folder);
    await page.locator('.tab--add').click();
    await expectToast(page, 'Added folder — click Scan to find models inside', 'info');
    assert.equal(await page.locator('.toast__icon').count(), 0);

    await page.locator('.tab', { hasText: 'Custom' }).click();
    assert.deepEqual(await page.locator('.custom-paths-path').allTextContents(), [folder]);
    await scan(page);
    assert.deepEqual(await rowNames(page), ['sd-xl-base.safetensors']);
    assert.equal(await page.locator('.tab--active .tab__count').textContent(), '1');

    await page.locator('.custom-paths-remove').click();
    await eventually(async () => assert.equal(await page.locator('.custom-paths-empty').count(), 1));
    assert.deepEqual(await rowNames(page), ['sd-xl-base.safetensors'], 'models stay until the next scan');
    assert.deepEqual(JSON.parse(readFileSync(join(s.home.home, '.tarnwell/custom_paths.json'), 'utf8')), []);
  });

  test('a cancelled dialog changes nothing and says nothing', async () => {
    const { page, harness } = await open();
    await page.locator('.tab', { hasText: 'Custom' }).click();
    await harness.queueDialog(null);
    await page.locator('.custom-paths-add').click();
    await settled(page);
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.toast').count(), 0);
    assert.equal(await page.locator('.custom-paths-empty').count(), 1);
  });
});

describe('moves', () => {
  const otherFs = '/dev/shm';
  let dest;
  const made = [];
  beforeEach(() => {
    dest = mkdtempSync(join(otherFs, 'tarnwell-dest-'));
    made.push(dest);
  });
  // Also after skipped tests, whose own hooks may not run.
  after(() => {
    for (const d of made) rmSync(d, { recursive: true, force: true });
  });

  test('one model moves to another file system and leaves a link', async (ctx) => {
    if (statSync(dest).dev === statSync(s.home.home).dev) return ctx.skip(`${otherFs} is on the fixture's file system`);
    const { page, harness } = await open();
    await scan(page, { loose: true });
    await harness.queueDialog(dest);
    // A small model: a move to another file system copies its bytes.
    await row(page, 'copy-b').locator('.action-btn--move').click();
    await expectToast(page, `Moved to ${dest} · symlink left in place`, 'success');
    assert.equal(await row(page, 'copy-b').count(), 0);
    assert.ok(lstatSync(s.files.copyB).isSymbolicLink());
    assert.equal(statSync(join(dest, 'copy-b.onnx')).size, 60_000_000);
    const call = await page.evaluate(() => window.__tarnwellCalls.find((c) => c.cmd === 'move_to_external').args);
    assert.equal(call.includeLoose, true);
    assert.equal(call.createSymlink, true);
    assert.equal(call.primaryPath, s.files.copyB, 'the path goes with the id, so a stale id moves nothing');
  });

  test('the selection moves in one call', async (ctx) => {
    if (statSync(dest).dev === statSync(s.home.home).dev) return ctx.skip(`${otherFs} is on the fixture's file system`);
    const { page, harness } = await open();
    await scan(page, { loose: true });
    await row(page, 'copy-a').locator('.checkbox').click();
    await row(page, 'copy-b').locator('.checkbox').click();
    await harness.queueDialog(dest);
    await page.locator('.footer__move-btn').click();
    await expectToast(page, 'Moved 2 models to drive · symlinks left in place', 'success');
    assert.equal(await footerLocator(page).count(), 0);
    assert.ok(lstatSync(s.files.copyA).isSymbolicLink());
    assert.ok(lstatSync(s.files.copyB).isSymbolicLink());
    const moves = await page.evaluate(() => window.__tarnwellCalls.filter((c) => c.cmd === 'move_models_to_external'));
    assert.equal(moves.length, 1);
    assert.deepEqual(moves[0].args.modelIds.length, 2);
    assert.deepEqual(
      moves[0].args.primaryPaths,
      moves[0].args.modelIds.map((id) => (id.includes('copy-a') ? s.files.copyA : s.files.copyB)),
      'one path per id, in the same order',
    );
  });

  test('moving a loose model after the switch was turned off fails with the backend message', async () => {
    const { page, harness } = await open();
    await scan(page, { loose: true });
    await page.locator('.toggle').click();
    await harness.queueDialog(dest);
    await row(page, 'llama').locator('.action-btn--move').click();
    await expectToast(page, 'Model was not found in the latest scan: loose-llama-3-8b-instruct.q4_k_m', 'error');
    assert.equal(await row(page, 'llama').count(), 1);
  });
});

describe('export', () => {
  test('the report lands on the Desktop with what the table holds', async () => {
    const { page } = await open();
    await scan(page, { loose: true });
    await page.locator('.topbar__export-btn').click();
    await expectToast(page, 'Report saved to Desktop', 'info');
    const report = readFileSync(join(s.home.home, 'Desktop/tarnwell-report.md'), 'utf8');
    const lines = report.split('\n');
    assert.equal(lines[0], '# Tarnwell — Model Report');
    assert.match(lines[1], /^\*\*Generated:\*\* [A-Z][a-z]+ \d{1,2}, \d{4}  $/);
    assert.equal(lines[2], '**Total storage:** 39.64 GB across 6 models');
    assert.deepEqual(lines.slice(9, 12), ['|--------|--------|------|', '| Whisper | 1 | 3.10 GB |', '| Loose Files | 5 | 36.54 GB |']);
    assert.equal(lines[19], `| flux-dev-bf16.safetensors 🔴 | Loose File | 23.80 GB | Jan 2024 | \`${s.files.flux}\` |`);
    assert.equal(lines[23], `| copy-b.onnx ⚠ DUP | Loose File | 60.0 MB | Today | \`${s.files.copyB}\` |`);
    assert.equal(lines.at(-1), '*Generated by [Tarnwell](https://tarnwell.app)*');
    assert.ok(!report.endsWith('\n'));
  });
});

describe('update banner', () => {
  let updateServer;
  let served;
  let doc;
  beforeEach(async () => {
    served = 0;
    updateServer = createServer((req, res) => {
      served++;
      res.writeHead(req.url === '/version.json' ? 200 : 404, { 'content-type': 'application/json' });
      res.end(JSON.stringify(doc));
    });
    await new Promise((ok) => updateServer.listen(0, '127.0.0.1', ok));
  });
  afterEach(() => new Promise((ok) => updateServer.close(ok)));
  const endpoint = () => `http://127.0.0.1:${updateServer.address().port}/version.json`;

  test('a newer version shows the banner, whose link opens outside and which can be dismissed', async () => {
    doc = { version: '9.9.9', notes: 'Faster scans', download_url: 'https://tarnwell.app/download' };
    const { page, harness } = await open({ env: { TARNWELL_HARNESS_UPDATE_ENDPOINT: endpoint() } });
    await settled(page);
    assert.ok(served > 0, 'check_update asked the local update server');
    await eventually(async () =>
      assert.equal(await text(page, '.update-banner__text'), 'Version 9.9.9 is available — Faster scans'),
    );
    assert.equal(await text(page, '.update-banner__text strong'), '9.9.9');
    await page.locator('.update-banner__download').click();
    await eventually(async () =>
      assert.deepEqual(await harness.opened(), [{ kind: 'open', target: 'https://tarnwell.app/download' }]),
    );
    const dismiss = page.getByRole('button', { name: 'Dismiss update notice' });
    assert.equal(await dismiss.textContent(), '✕');
    await dismiss.focus();
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('.update-banner').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'topbar__site', 'focus goes on to the next control');
  });

  test('a download address that is not https shows the banner without its link', async () => {
    for (const url of ['http://tarnwell.app/download', 'javascript:alert(1)', 'HTTPS://tarnwell.app/download']) {
      doc = { version: '9.9.9', download_url: url };
      const { page } = await open({ env: { TARNWELL_HARNESS_UPDATE_ENDPOINT: endpoint() } });
      await eventually(async () => assert.equal(await text(page, '.update-banner__text'), 'Version 9.9.9 is available'));
      assert.equal(await page.locator('.update-banner__download').count(), 0, url);
      assert.equal(await page.locator('.update-banner__dismiss').count(), 1);
      await s.t.close();
      s.t = undefined;
    }
  });

  test('the same version shows no banner', async () => {
    doc = { version: '0.3.0', download_url: 'https://tarnwell.app/download' };
    const { page } = await open({ env: { TARNWELL_HARNESS_UPDATE_ENDPOINT: endpoint() } });
    await settled(page);
    assert.ok(served > 0, 'check_update asked the local update server');
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.update-banner').count(), 0);
  });
});

describe('platform words', () => {
  test('the Windows web view says Delete and Recycle Bin', async () => {
    const { page } = await open({
      userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Edg/120.0',
    });
    await scan(page, { loose: true });
    const trash = row(page, 'llama').locator('.action-btn--trash');
    assert.equal(await trash.textContent(), 'Delete');
    assert.equal(await trash.getAttribute('title'), 'Move to Recycle Bin');
    assert.equal(await row(page, 'llama').locator('.action-btn').first().getAttribute('title'), 'Show in File Explorer');
    await row(page, 'llama').locator('.checkbox').click();
    assert.equal(await text(page, '.footer__trash-btn'), 'Move to Recycle Bin');
  });
});
