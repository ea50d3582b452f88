// The page's layout at the window's default size and at its minimum, read from element boxes.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { eventually, openPage } from './fixture.mjs';
import {
  answering,
  expectToast,
  modelsOfEverySource,
  now,
  pageSession,
  row,
  rowNames,
  scan,
  scanResult,
  settled,
} from './scenario.mjs';

const s = pageSession({ fill: true, checkErrors: true });

const box = (page, selector) => page.locator(selector).first().boundingBox();

function assertInside(inner, outer, what) {
  const slack = 0.5;
  assert.ok(
    inner.x >= outer.x - slack &&
      inner.y >= outer.y - slack &&
      inner.x + inner.width <= outer.x + outer.width + slack &&
      inner.y + inner.height <= outer.y + outer.height + slack,
    `${what} ${JSON.stringify(inner)} lies inside ${JSON.stringify(outer)}`,
  );
}

/** Whether the element itself (or something inside it) gets a click at its centre. */
function receivesClickAtCentre(page, selector) {
  return (typeof selector === 'string' ? page.locator(selector).first() : selector).evaluate((e) => {
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return hit !== null && e.contains(hit);
  });
}

/**
 * Every tab and "+ Folder" lie whole in the strip, left of the filter box and inside the window, each gets a
 * click at its centre, and the strip hides nothing. Tabs of the strip's last line sit on the row's bottom border.
 */
async function assertTabsInView(page, view) {
  const strip = await box(page, '.tabs');
  const filter = await box(page, '.searchbar');
  const row = await box(page, '.tabs-row');
  const tabs = await page.locator('.tabs .tab').evaluateAll((all) =>
    all.map((e) => {
      const r = e.getBoundingClientRect();
      return { text: e.textContent, x: r.x, y: r.y, width: r.width, height: r.height };
    }),
  );
  assert.equal(tabs.length, 10);
  assert.ok(
    await page.locator('.tabs').evaluate((e) => e.scrollWidth <= e.clientWidth),
    'the strip has nothing hidden to scroll to',
  );
  const lastLine = Math.max(...tabs.map((t) => t.y));
  for (const [i, tab] of tabs.entries()) {
    // A tab reaches 1px below the strip: its underline covers the row's border.
    assertInside(tab, { ...strip, height: strip.height + 1 }, `"${tab.text}"`);
    assertInside(tab, view, `"${tab.text}"`);
    assert.ok(tab.x + tab.width <= filter.x + 0.5, `"${tab.text}" ends left of the filter box`);
    assert.ok(await receivesClickAtCentre(page, page.locator('.tabs .tab').nth(i)), `"${tab.text}" is not covered`);
    const underline = tab.y + tab.height;
    if (tab.y === lastLine && !tab.text.startsWith('+')) assert.equal(underline, row.y + row.height, `"${tab.text}" on the row's border`);
  }
}

/** Whether the active tab's underline is drawn along its whole bottom edge, covered by no other tab. */
function underlineShows(page) {
  return page.locator('.tab--active').evaluate((tab) => {
    const r = tab.getBoundingClientRect();
    const style = getComputedStyle(tab);
    if (parseFloat(style.borderBottomWidth) < 2 || style.borderBottomColor === 'rgba(0, 0, 0, 0)') return false;
    return [r.left + 1, r.left + r.width / 2, r.right - 1].every((x) => document.elementFromPoint(x, r.bottom - 1) === tab);
  });
}

const sizes = [
  { width: 1100, height: 700 },
  { width: 900, height: 500 },
];

for (const viewport of sizes) {
  const view = { x: 0, y: 0, width: viewport.width, height: viewport.height };

  describe(`at ${viewport.width}×${viewport.height}`, () => {
    test('the filter box stays whole with its count and clear button, and every tab and "+ Folder" are in view', async () => {
      s.t = await openPage(s.browser, s.home, { viewport });
      const { page, harness } = s.t;
      await scan(page, { loose: true });
      await page.locator('.searchbar__input').fill('gguf');

      const bar = await box(page, '.searchbar');
      assertInside(bar, view, 'the filter box');
      assert.ok(bar.width >= 200, `the filter box is ${bar.width} px wide`);
      assertInside(await box(page, '.searchbar__input'), bar, 'the input');
      assertInside(await box(page, '.searchbar__count'), bar, 'the count');
      assertInside(await box(page, '.searchbar__clear'), bar, 'the clear button');
      assert.equal(await page.locator('.searchbar__count').textContent(), '2 of 6');

      await assertTabsInView(page, view);
      if (viewport.width >= 1100) {
        // One line: the strip keeps its height, and every tab stands on the row's bottom border.
        const tabsRow = await box(page, '.tabs-row');
        assert.equal(tabsRow.height, 41, 'the tabs row is one line high');
        const bottoms = await page.locator('.tabs .tab:not(.tab--add)').evaluateAll((all) =>
          all.map((e) => e.getBoundingClientRect().bottom),
        );
        assert.deepEqual([...new Set(bottoms)], [tabsRow.y + tabsRow.height]);
      }
      // Each tab takes a click of its own where it is drawn, and the active one keeps its underline in the row.
      const labels = await page.locator('.tabs .tab:not(.tab--add)').evaluateAll((tabs) =>
        tabs.map((e) => e.firstChild.textContent),
      );
      assert.equal(labels.length, 9);
      for (const label of [...labels.slice(1), labels[0]]) {
        const tab = page.locator('.tab', { hasText: label }).first();
        const at = await tab.boundingBox();
        await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2);
        assert.equal(await page.locator('.tab--active').first().evaluate((e) => e.firstChild.textContent), label);
        assertInside(await box(page, '.tab--active'), await box(page, '.tabs-row'), `the tab ${label}`);
        assert.ok(await underlineShows(page), `the underline of ${label} shows under it`);
      }
      await harness.queueDialog(null);
      const add = await box(page, '.tab--add');
      await page.mouse.click(add.x + add.width / 2, add.y + add.height / 2);
      await eventually(async () =>
        assert.ok(await page.evaluate(() => window.__tarnwellCalls.some((c) => c.cmd === 'pick_folder'))),
      );
    });

    test('a long notification wraps inside the window and leaves the footer usable', async () => {
      // A path longer than the window is wide, with no space to break at.
      const deep = `Downloads/${'a'.repeat(120)}/${'b'.repeat(120)}/deep.gguf`;
      const deepPath = s.home.file(deep, 70_000_000);
      s.t = await openPage(s.browser, s.home, { viewport });
      const { page } = s.t;
      await scan(page, { loose: true });
      await row(page, 'deep.gguf').locator('.action-btn--trash').click();
      await expectToast(page, 'Moved to Trash · freed 70.0 MB', 'success');
      await settled(page);
      writeFileSync(deepPath, 'in the way');

      await row(page, 'mistral').locator('.checkbox').click();
      const footer = await box(page, '.footer');
      await page.locator('.row--in-trash .action-btn--restore').click();
      await expectToast(page, `Something already exists at ${deepPath}. Move it away and try again.`, 'error');

      const toast = await box(page, '.toast');
      assertInside(toast, view, 'the notification');
      assert.ok(toast.height > 40, `the notification wraps (${toast.height} px high)`);
      assert.ok(toast.y + toast.height <= footer.y, 'the notification ends above the footer');
      for (const button of ['.footer__move-btn', '.footer__trash-btn']) {
        assert.ok(await receivesClickAtCentre(page, button), `${button} is not covered`);
      }
    });

    test('six custom folders leave the table room for rows', async () => {
      const folders = ['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'zeta'].map((n) => join(s.home.home, 'models', n));
      for (const f of folders) mkdirSync(f, { recursive: true });
      s.home.file('models/alpha/one.safetensors', 2_000_000_000);
      s.home.file('models/beta/two.safetensors', 3_000_000_000);
      s.home.file('models/gamma/three.safetensors', 4_000_000_000);
      mkdirSync(join(s.home.home, '.tarnwell'), { recursive: true });
      writeFileSync(join(s.home.home, '.tarnwell/custom_paths.json'), JSON.stringify(folders));
      s.t = await openPage(s.browser, s.home, { viewport });
      const { page } = s.t;
      await scan(page);
      await page.locator('.tab', { hasText: 'Custom' }).click();
      await eventually(async () => assert.equal(await page.locator('.custom-paths-item').count(), 6));
      await row(page, 'one.safetensors').locator('.checkbox').click();

      const wrap = await box(page, '.table-wrap');
      const head = await box(page, '.model-table thead');
      assertInside(wrap, view, 'the table region');
      const room = wrap.y + wrap.height - (head.y + head.height);
      assert.ok(room >= 2 * 52, `the table shows at least two rows (${room} px under its header)`);

      // The list scrolls within its own height, so every folder can still be reached.
      const last = page.locator('.custom-paths-item').last();
      await last.scrollIntoViewIfNeeded();
      assertInside(await last.boundingBox(), await box(page, '.custom-paths-list'), 'the last folder');
      assert.ok(await receivesClickAtCentre(page, '.custom-paths-item:last-child .custom-paths-remove'));
    });
  });
}

describe('tabs at every width', () => {
  test('at 900, 1000, 1100, 1280 and 1920 px every tab with a four-digit count and "+ Folder" are in view', async () => {
    s.t = await openPage(s.browser, s.home, answering({ scan_all: [{ value: scanResult(modelsOfEverySource(125)) }] }));
    const { page } = s.t;
    await scan(page);
    assert.equal(await page.locator('.tab--active .tab__count').textContent(), '1000');
    for (const width of [900, 1000, 1100, 1280, 1920]) {
      const viewport = { width, height: 700 };
      await page.setViewportSize(viewport);
      await page.locator('.tab', { hasText: 'Custom' }).click();
      await assertTabsInView(page, { x: 0, y: 0, ...viewport });
      await page.locator('.tab', { hasText: 'All' }).first().click();
      const bar = await box(page, '.searchbar');
      assert.ok(bar.width >= 200 - 0.5, `the filter box is ${bar.width} px wide at ${width}`);
    }
  });

  test('the Source column shows every source name whole, with room for wider text of another engine', async () => {
    s.t = await openPage(s.browser, s.home, answering({ scan_all: [{ value: scanResult(modelsOfEverySource(1)) }] }));
    const { page } = s.t;
    await scan(page);
    // WebKitGTK draws DejaVu Sans about 1.5 px wider over "HuggingFace" than chromium does.
    const cells = await page.locator('.model-table tbody .cell-source').evaluateAll((all) =>
      all.map((e) => {
        const range = document.createRange();
        range.selectNodeContents(e);
        const end = e.getBoundingClientRect().right - parseFloat(getComputedStyle(e).paddingRight);
        return { text: e.textContent, cut: e.scrollWidth > e.clientWidth, room: end - range.getBoundingClientRect().right };
      }),
    );
    assert.equal(cells.length, 8);
    assert.deepEqual(cells.filter((c) => c.cut || c.room < 6), [], 'every source name fits with 6 px to spare');
  });
});

describe('cells that hold more than their column', () => {
  test('cut their text, and no other cell runs over into the next', async () => {
    const models = [
      { id: 'a-folder-of-a-thousand-gigabytes', source: 'Custom', sizeBytes: 1_234_560_000_000 },
      { id: 'a-model-of-unknown-risk', source: 'Ollama', deleteRisk: 'Unknown' },
      { id: 'a-risky-model', source: 'Ollama', deleteRisk: 'Risky' },
      ...modelsOfEverySource(1),
    ];
    const entry = {
      id: 'loose-old-1',
      modelName: 'old-model.gguf',
      originalPaths: ['/nowhere/old-model.gguf'],
      trashedPaths: ['/nowhere/trash/old-model.gguf'],
      trashedAt: now(),
      sizeBytes: 5_000_000_000,
      source: 'Loose',
    };
    s.t = await openPage(
      s.browser,
      s.home,
      answering({ scan_all: [{ value: scanResult(models) }], scan_trash: [{ value: [entry] }] }),
    );
    const { page } = s.t;
    await scan(page);
    await eventually(async () => assert.equal(await page.locator('tr.row--in-trash').count(), 1));
    const cells = await page.locator('.model-table tbody td').evaluateAll((all) =>
      all.map((td) => ({
        text: td.textContent,
        wider: td.scrollWidth > td.clientWidth,
        clips: getComputedStyle(td).overflowX !== 'visible',
      })),
    );
    assert.deepEqual(cells.filter((c) => c.wider && !c.clips), [], 'cells whose text runs over');
    const cut = cells.filter((c) => c.wider).map((c) => c.text);
    assert.deepEqual(cut, ['1234.56 GB']);

    // Every badge the Status column shows, "UNKNOWN" the widest in DejaVu Sans, lies whole inside its cell's padding.
    const badges = await page.locator('.model-table tbody .col-status').evaluateAll((all) =>
      all.map((td) => {
        const cell = td.getBoundingClientRect();
        const badge = td.firstElementChild.getBoundingClientRect();
        const pad = parseFloat(getComputedStyle(td).paddingRight);
        return { text: td.textContent, room: cell.right - pad - badge.right };
      }),
    );
    assert.deepEqual(
      [...new Set(badges.map((b) => b.text))].sort(),
      ['In Trash', 'Risky', 'Safe', 'Unknown'],
    );
    assert.deepEqual(badges.filter((b) => b.room < 0), [], 'badges cut or over the padding');
  });
});

describe('scan error', () => {
  test('a failed scan says so in full where the rows would be, and "Scan again" scans', async () => {
    const error = `${'a folder that could not be read '.repeat(8)}(os error 13)`;
    s.t = await openPage(s.browser, s.home, answering({ scan_all: [{ error }, 'backend'] }));
    const { page } = s.t;
    await page.locator('.topbar__scan-btn').click();
    const failure = page.locator('.scan-failed');
    await eventually(async () => assert.equal(await failure.locator('.scan-failed__text').textContent(), `Scan failed: ${error}`));
    assert.equal(await failure.getAttribute('role'), 'alert');
    assert.equal(await page.locator('.table-empty').count(), 0, 'no "No models found" beside it');
    const text = page.locator('.scan-failed__text');
    assertInside(await text.boundingBox(), await box(page, '.scan-failed'), 'the whole message');
    assert.ok(await text.evaluate((e) => e.scrollWidth <= e.clientWidth), 'the message is not cut');

    await page.getByRole('button', { name: 'Scan again' }).click();
    await eventually(async () => assert.deepEqual(await rowNames(page), ['Whisper Large V3']));
    assert.equal(await failure.count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'topbar__scan-btn', 'focus waits on Scan');
  });
});
