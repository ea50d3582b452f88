// The page against the real backend: start-up, scans, tabs, filter, sort, selection and links.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { eventually } from './fixture.mjs';
import { footerLocator, pageSession, row, rowNames, rowsLocator, scan, settled, tabCount, text } from './scenario.mjs';
import { distDir } from './server.mjs';

const s = pageSession({ fill: true, open: true, checkErrors: true });

const allNames = [
  'flux-dev-bf16.safetensors',
  'mistral-7b-v0.3.Q8_0.gguf',
  'llama-3-8b-instruct.Q4_K_M.gguf',
  'Whisper Large V3',
  'copy-b.onnx',
  'copy-a.onnx',
];

describe('start-up', () => {
  // The window's content policy takes images from the page's own files only; these browsers run without it.
  test('the built page names no image by a data: address, which the window would refuse', () => {
    const assets = join(distDir, 'assets');
    const sheets = readdirSync(assets).filter((f) => f.endsWith('.css'));
    const files = [join(distDir, 'index.html'), ...sheets.map((f) => join(assets, f))];
    assert.ok(files.length > 1, 'a style sheet is built');
    for (const file of files) assert.doesNotMatch(readFileSync(file, 'utf8'), /data:/i, file);
  });

  test('asks for the update, the trashed entries and the folders, and does not scan', async () => {
    const { page } = s.t;
    await settled(page);
    await page.waitForTimeout(300);
    assert.deepEqual(
      await page.evaluate(() => window.__tarnwellCalls.map((c) => [c.cmd, c.args])),
      [
        ['check_update', {}],
        ['scan_trash', {}],
        ['get_custom_paths', {}],
      ],
    );
    assert.equal(await page.title(), 'Corvane');
    assert.equal(await text(page, '.topbar__hint'), 'Click Scan to find local AI models');
    assert.equal(await page.locator('.topbar__export-btn').count(), 0);
    assert.equal(await page.locator('.disk-summary').count(), 0);
    assert.deepEqual(
      await page.locator('.tab__count').allTextContents(),
      ['0', '0', '0', '0', '0', '0', '0', '0', '0'],
    );
    assert.equal(await text(page, '.table-empty > div:first-child'), 'No models found');
    assert.equal(await text(page, '.table-empty__hint'), 'Click Scan to search your machine');
    assert.equal(await text(page, '.topbar__site'), 'tarnwell.app');
  });
});

describe('scan', () => {
  test('without loose files finds the stores only', async () => {
    const { page } = s.t;
    await scan(page, { loose: false });
    assert.deepEqual(await rowNames(page), ['Whisper Large V3']);
    assert.equal(await tabCount(page, 'Loose Files'), '0');
    assert.equal(await tabCount(page, 'Whisper'), '1');
    assert.equal(await text(page, '.topbar__total'), 'You can recover up to 3.10 GB');
    const whisper = row(page, 'Whisper Large V3');
    assert.equal(await whisper.locator('.cell-name__desc').textContent(), 'Local Whisper transcription model');
    assert.equal(await whisper.locator('.cell-source').textContent(), 'Whisper');
    assert.equal(await whisper.locator('.badge--safe').textContent(), 'Safe');
    const fortyDaysAgo = new Date(Date.now() - 40 * 86_400_000);
    const monthYear = new Intl.DateTimeFormat('en-US', { month: 'short', year: 'numeric', timeZone: 'UTC' });
    assert.equal(await whisper.locator('.cell-date').textContent(), monthYear.format(fortyDaysAgo));
  });

  test('with loose files adds them, marks duplicates and large models, and fills summary and tabs', async () => {
    const { page } = s.t;
    // The caption is no label of the switch: a click on it changes nothing.
    await page.locator('.topbar__toggle-label').click();
    assert.equal(await page.locator('.toggle').getAttribute('aria-checked'), 'false');
    await page.locator('.toggle').click();
    assert.equal(await page.locator('.toggle').getAttribute('class'), 'toggle toggle--on');
    assert.equal(await page.locator('.toggle').getAttribute('aria-checked'), 'true');
    await scan(page);

    assert.deepEqual(await rowNames(page), allNames);
    assert.equal(await text(page, '.topbar__total'), 'You can recover up to 39.64 GB');
    assert.equal(await page.locator('.topbar__export-btn').textContent(), 'Export Report');
    assert.deepEqual(await page.locator('.disk-legend__item').allTextContents(), [
      'Whisper: 3.10 GB',
      'Loose Files: 36.54 GB',
    ]);
    assert.deepEqual(
      await page.locator('.disk-bar__seg').evaluateAll((segs) => segs.map((s) => [s.className, s.style.width])),
      [
        ['disk-bar__seg disk-bar__seg--whisper', '7.8%'],
        ['disk-bar__seg disk-bar__seg--loose', '92.2%'],
      ],
    );
    assert.equal(await tabCount(page, 'All'), '6');
    assert.equal(await tabCount(page, 'Loose Files'), '5');

    const flux = row(page, 'flux-dev-bf16.safetensors');
    assert.deepEqual(await flux.locator('.cell-name__top > *').allTextContents(), [
      'flux-dev-bf16.safetensors',
      '⚠ 10GB+',
      'bf16',
    ]);
    assert.equal(await flux.locator('.cell-name__path').textContent(), s.files.flux);
    assert.equal(await flux.locator('.cell-date').textContent(), 'Jan 2024');
    assert.equal(await flux.locator('.source-dot').getAttribute('class'), 'source-dot source-dot--Loose');
    assert.equal(await flux.locator('.cell-source').textContent(), 'Loose File');
    assert.equal(await flux.locator('.cell-size').textContent(), '23.80 GB');

    const llama = row(page, 'llama-3-8b-instruct');
    assert.deepEqual(await llama.locator('.cell-name__top > *').allTextContents(), [
      'llama-3-8b-instruct.Q4_K_M.gguf',
      'Q4_K_M',
    ]);
    assert.equal(await llama.locator('.cell-date').textContent(), '1w ago');
    assert.deepEqual(await llama.locator('.action-btn').allTextContents(), ['Show', 'Move', 'Trash']);
    assert.deepEqual(
      await llama.locator('.action-btn').evaluateAll((b) => b.map((e) => e.title)),
      ['Show in file manager', 'Move to external drive', 'Move to Trash'],
    );
    for (const name of ['copy-a.onnx', 'copy-b.onnx']) {
      assert.equal(await row(page, name).locator('.badge--dup').textContent(), 'DUP');
    }
    assert.equal(await row(page, 'mistral').locator('.badge--dup').count(), 0);
  });

  test('keeps the previous result shown in the totals while the next scan runs', async () => {
    const { page } = s.t;
    await scan(page, { loose: true });
    await page.locator('.topbar__scan-btn').click();
    // The scan is quick; catch the scanning state from the first drawing after the click.
    const seen = await page.evaluate(
      () =>
        new Promise((resolve) =>
          requestAnimationFrame(() =>
            resolve({
              button: document.querySelector('.topbar__scan-btn').textContent,
              disabled: document.querySelector('.topbar__scan-btn').getAttribute('aria-disabled'),
              placeholder: document.querySelector('.table-empty')?.textContent,
              total: document.querySelector('.topbar__total')?.textContent,
            }),
          ),
        ),
    );
    if (seen.button === 'Scanning…') {
      assert.equal(seen.disabled, 'true');
      assert.equal(seen.placeholder, 'Scanning…Reading Ollama, LM Studio, HuggingFace and loose files');
      assert.equal(seen.total, 'You can recover up to 39.64 GB');
    }
    await settled(page);
    assert.deepEqual(await rowNames(page), allNames);
  });
});

describe('table', () => {
  test('tabs show one source, the filter narrows by name or path, and both empty the selection', async () => {
    const { page } = s.t;
    await scan(page, { loose: true });
    await rowsLocator(page).first().locator('.checkbox').click();
    assert.equal(await footerLocator(page).count(), 1);

    await page.locator('.tab', { hasText: 'Whisper' }).click();
    assert.equal(await page.locator('.tab--active').textContent(), 'Whisper1');
    assert.deepEqual(await rowNames(page), ['Whisper Large V3']);
    assert.equal(await footerLocator(page).count(), 0);

    await page.locator('.tab', { hasText: 'Custom' }).click();
    assert.equal(await text(page, '.custom-paths-title'), 'Scanned folders');
    assert.equal(
      await text(page, '.custom-paths-empty'),
      'No custom folders yet. Click "+ Add Folder" or "+ Folder" in the tabs to add a directory.',
    );
    assert.equal(await text(page, '.table-empty > div:first-child'), 'No models found');

    await page.locator('.tab', { hasText: 'All' }).click();
    assert.equal(await page.locator('.custom-paths-panel').count(), 0);
    await rowsLocator(page).first().locator('.checkbox').click();
    const input = page.locator('.searchbar__input');
    assert.equal(await input.getAttribute('placeholder'), 'Filter models…');
    await rowsLocator(page).first().locator('.checkbox[aria-checked="true"]').waitFor();
    await input.pressSequentially('Q8');
    // The keys reach the page before it has drawn what they change.
    await eventually(async () => assert.deepEqual(await rowNames(page), ['mistral-7b-v0.3.Q8_0.gguf']));
    assert.equal(await footerLocator(page).count(), 0, 'an edit of the filter empties the selection');
    assert.equal(await text(page, '.searchbar__count'), '1 of 6');

    await input.fill('research/');
    assert.deepEqual(await rowNames(page), ['flux-dev-bf16.safetensors']);
    await input.fill('   ');
    assert.deepEqual(await rowNames(page), allNames);
    assert.equal(await text(page, '.searchbar__count'), '6 of 6');
    await input.fill(' copy');
    assert.deepEqual(await rowNames(page), []);
    await input.fill('-b.');
    assert.deepEqual(await rowNames(page), ['copy-b.onnx']);

    await page.locator('.searchbar__clear').click();
    assert.equal(await input.inputValue(), '');
    assert.equal(await page.locator('.searchbar__count').count(), 0);
    assert.deepEqual(await rowNames(page), allNames);
  });

  test('headers sort by name, source, size and date; a second click reverses', async () => {
    const { page } = s.t;
    await scan(page, { loose: true });
    const header = (label) => page.locator('.model-table th', { hasText: label });
    assert.equal(await header('Size').getAttribute('class'), 'col-size th-sortable th-sorted');
    assert.equal(await header('Size').locator('.sort-icon').textContent(), '↓');
    assert.equal(await header('Name').locator('.sort-icon--inactive').textContent(), '⇅');

    await header('Modified').click();
    assert.deepEqual(await rowNames(page), [
      'flux-dev-bf16.safetensors',
      'Whisper Large V3',
      'llama-3-8b-instruct.Q4_K_M.gguf',
      'mistral-7b-v0.3.Q8_0.gguf',
      'copy-b.onnx',
      'copy-a.onnx',
    ]);
    assert.equal(await header('Modified').locator('.sort-icon--active').textContent(), '↑');

    await header('Size').click();
    assert.deepEqual(await rowNames(page), allNames);
    await header('Size').click();
    // Equal sizes keep the scan's order in both directions.
    assert.deepEqual(await rowNames(page), [
      'copy-b.onnx',
      'copy-a.onnx',
      'Whisper Large V3',
      'llama-3-8b-instruct.Q4_K_M.gguf',
      'mistral-7b-v0.3.Q8_0.gguf',
      'flux-dev-bf16.safetensors',
    ]);

    await header('Name').click();
    assert.deepEqual(await rowNames(page), [
      'copy-a.onnx',
      'copy-b.onnx',
      'flux-dev-bf16.safetensors',
      'llama-3-8b-instruct.Q4_K_M.gguf',
      'mistral-7b-v0.3.Q8_0.gguf',
      'Whisper Large V3',
    ]);
    await header('Source').click();
    assert.deepEqual((await rowNames(page)).at(-1), 'Whisper Large V3');
    await header('Status').click();
    assert.equal(await header('Status').getAttribute('class'), 'col-status');
  });

  test('row and header checkboxes select, and the footer counts the selected models', async () => {
    const { page } = s.t;
    await scan(page, { loose: true });
    await row(page, 'mistral').locator('.checkbox').click();
    assert.equal(await text(page, '.footer__info'), '1 model selected · 7.70 GB');
    assert.match((await row(page, 'mistral').getAttribute('class')) ?? '', /row--selected/);
    await row(page, 'llama').locator('.checkbox').click();
    assert.equal(await text(page, '.footer__info'), '2 models selected · 12.62 GB');
    assert.equal(await text(page, '.footer__move-btn'), 'Move to Drive→');
    assert.equal(
      await page.locator('.footer__move-btn').getAttribute('title'),
      'Move selected models to an external drive (symlink left in place)',
    );
    assert.equal(await text(page, '.footer__trash-btn'), 'Move to Trash');

    const all = page.locator('.model-table th.col-check .checkbox');
    await all.click();
    assert.equal(await all.getAttribute('class'), 'checkbox checkbox--checked');
    assert.equal(await text(page, '.footer__info'), '6 models selected · 39.64 GB');
    await all.click();
    assert.equal(await footerLocator(page).count(), 0);
    assert.equal(await page.locator('.row--selected').count(), 0);

    // Sorting and a new scan keep the selection.
    await row(page, 'llama').locator('.checkbox').click();
    await page.locator('.model-table th', { hasText: 'Name' }).click();
    await scan(page);
    assert.equal(await text(page, '.footer__info'), '1 model selected · 4.92 GB');
  });
});

describe('links', () => {
  test('the site link and Show reach the backend', async () => {
    const { page, harness } = s.t;
    await scan(page, { loose: true });
    await page.locator('.topbar__site').click();
    await row(page, 'llama').locator('.action-btn', { hasText: 'Show' }).click();
    await settled(page);
    await eventually(async () =>
      assert.deepEqual(await harness.opened(), [
        { kind: 'open', target: 'https://tarnwell.app/' },
        { kind: 'reveal', target: s.files.llama },
      ]),
    );
    assert.equal(page.url(), s.t.server.url, 'the page stays where it is');
    assert.equal(page.context().pages().length, 1, 'no new window opens');
  });
});
