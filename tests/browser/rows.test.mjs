// Row actions against the real backend: double clicks, calls in flight, and the controls the keyboard reaches.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { eventually, openPage } from './fixture.mjs';
import {
  answering,
  footerLocator,
  modelsOfEverySource,
  pageSession,
  row,
  rowNames,
  rowsLocator,
  scan,
  scanResult,
  settled,
  text,
} from './scenario.mjs';

const s = pageSession({ fill: true });

// Holds every call of the named commands until the test lets them go (window.__release()).
function holdCalls(names) {
  const bridge = window.webkit.messageHandlers.tarnwell;
  const send = bridge.postMessage.bind(bridge);
  const held = [];
  window.__held = held;
  window.__release = () => held.splice(0).forEach((go) => go());
  bridge.postMessage = (message) =>
    names.includes(message.cmd) ? new Promise((go) => held.push(go)).then(() => send(message)) : send(message);
}

const calls = (page, cmd) => page.evaluate((c) => window.__tarnwellCalls.filter((x) => x.cmd === c).length, cmd);
const trashRows = (page) => page.locator('.model-table tbody tr.row--in-trash');
const trashFiles = () => readdirSync(join(s.home.home, '.local/share/Trash/files')).sort();

/** A scanned row, not the trash row that the same model becomes. */
const scannedRow = (page, name) => row(page, name).and(page.locator('tr:not(.row--in-trash)'));

/** The centre of an element, where a user would click it. */
async function centre(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/** What lies under the pointer: the row's name and the button's caption. */
const underPointer = (page, { x, y }) =>
  page.evaluate(([px, py]) => {
    const hit = document.elementFromPoint(px, py);
    return [hit?.closest('tr')?.querySelector('.cell-name__text')?.textContent, hit?.textContent];
  }, [x, y]);

/**
 * Clicks a row's button, waits until that row has left, then sends the second click of a double click at the
 * same point, where the next row's button now is.
 */
async function doubleClickAsRowsSlide(page, button, gone, next, caption) {
  const at = await centre(button);
  await page.mouse.click(at.x, at.y);
  await eventually(async () => assert.equal(await gone.count(), 0), 30_000);
  assert.deepEqual(await underPointer(page, at), [next, caption], 'the next row slid under the pointer');
  // The second press of a double click alone (mouse.click with clickCount 2 would send both presses).
  await page.mouse.down({ clickCount: 2 });
  await page.mouse.up({ clickCount: 2 });
  await page.waitForTimeout(300);
  await settled(page);
}

describe('a double click on a row action', () => {
  test('on Trash trashes the first row only', async () => {
    s.t = await openPage(s.browser, s.home);
    const { page } = s.t;
    await scan(page, { loose: true });
    const [first, second] = await rowNames(page);
    const gone = scannedRow(page, first);
    await doubleClickAsRowsSlide(page, gone.locator('.action-btn--trash'), gone, second, 'Trash');
    assert.equal(await calls(page, 'move_to_trash'), 1);
    assert.deepEqual(trashFiles(), [first]);
    assert.equal(await scannedRow(page, second).count(), 1);
  });

  test('on Forever deletes the first entry only', async () => {
    s.t = await openPage(s.browser, s.home);
    const { page } = s.t;
    await scan(page, { loose: true });
    for (const name of ['llama', 'mistral']) {
      await row(page, name).locator('.action-btn--trash').click();
      await eventually(async () => assert.equal(await row(page, name).and(trashRows(page)).count(), 1));
    }
    const [first, second] = await trashRows(page).locator('.cell-name__text').allTextContents();
    const entry = trashRows(page).filter({ hasText: first });
    await doubleClickAsRowsSlide(page, entry.locator('.action-btn', { hasText: 'Forever' }), entry, second, 'Forever');
    assert.equal(await calls(page, 'delete_permanently'), 1);
    assert.deepEqual(await trashRows(page).locator('.cell-name__text').allTextContents(), [second]);
    assert.deepEqual(trashFiles(), [second]);
  });
});

describe('while a row action runs', () => {
  test("that row's actions are disabled, every other row's stay usable, and they come back when the call ends", async () => {
    s.t = await openPage(s.browser, s.home, { initScript: `(${holdCalls})(${JSON.stringify(['move_to_trash', 'pick_move_destination_folder'])})` });
    const { page, harness } = s.t;
    await scan(page, { loose: true });
    const disabled = (name) => row(page, name).locator('.action-btn').evaluateAll((bs) => bs.map((b) => b.disabled));

    await row(page, 'llama').locator('.action-btn--trash').click();
    await eventually(async () => assert.deepEqual(await disabled('llama'), [true, true, true]));
    assert.deepEqual(await disabled('mistral'), [false, false, false]);
    await row(page, 'llama').locator('.action-btn--trash').click({ force: true });
    assert.equal(await page.evaluate(() => window.__held.length), 1, 'a disabled button sends nothing');

    // Move keeps the row busy while its folder dialog is open.
    await harness.queueDialog(null);
    await row(page, 'mistral').locator('.action-btn--move').click();
    await eventually(async () => assert.deepEqual(await disabled('mistral'), [true, true, true]));
    await page.evaluate(() => window.__release());
    await eventually(async () => assert.equal(await scannedRow(page, 'llama').count(), 0), 30_000);
    await eventually(async () => assert.deepEqual(await disabled('mistral'), [false, false, false]));
  });
});

describe('the keyboard alone', () => {
  /** Presses Tab (Shift+Tab when `back`) until the focused element matches the test, at most `limit` times. */
  async function tabTo(page, matches, { back = false, limit = 40 } = {}) {
    for (let i = 0; i < limit; i++) {
      await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
      if (await page.evaluate(matches)) return;
    }
    assert.fail('the control was never focused');
  }
  const focused = (page) =>
    page.evaluate(() => {
      const e = document.activeElement;
      return { role: e.getAttribute('role'), checked: e.getAttribute('aria-checked'), class: e.className };
    });

  test('turns the loose-files switch on and off and selects rows, one by one and all at once', async () => {
    s.t = await openPage(s.browser, s.home);
    const { page } = s.t;
    const toggle = page.getByRole('switch', { name: 'Scan Downloads, Documents & Desktop' });
    assert.equal(await toggle.getAttribute('class'), 'toggle');

    await tabTo(page, () => document.activeElement.classList.contains('toggle'));
    await page.keyboard.press('Space');
    assert.deepEqual(await focused(page), { role: 'switch', checked: 'true', class: 'toggle toggle--on' });
    await page.keyboard.press('Space');
    assert.deepEqual(await focused(page), { role: 'switch', checked: 'false', class: 'toggle' });
    await page.keyboard.press('Space');
    await scan(page);
    assert.equal((await rowNames(page)).length, 6, 'the scan took the switch as the keyboard left it');

    await tabTo(page, () => document.activeElement.closest('th.col-check') !== null);
    assert.deepEqual(await focused(page), { role: 'checkbox', checked: 'false', class: 'checkbox' });
    assert.equal(await page.getByRole('checkbox', { name: 'Select all' }).count(), 1);
    // The four sortable headers come between the header checkbox and the rows.
    await tabTo(page, () => document.activeElement.closest('tbody') !== null);
    const [first] = await rowNames(page);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), `Select ${first}`);
    await page.keyboard.press('Space');
    assert.deepEqual(await focused(page), { role: 'checkbox', checked: 'true', class: 'checkbox checkbox--checked' });
    assert.equal(await text(page, '.footer__info'), '1 model selected · 23.80 GB');
    assert.equal(await page.locator('.table-wrap').evaluate((e) => e.scrollTop), 0, 'Space does not scroll the table');

    await tabTo(page, () => document.activeElement.closest('th.col-check') !== null, { back: true });
    await page.keyboard.press('Space');
    assert.equal(await rowsLocator(page).locator('[role=checkbox][aria-checked=true]').count(), 6);
    await page.keyboard.press('Space');
    assert.equal(await footerLocator(page).count(), 0);
    assert.equal(await page.locator('[role=checkbox][aria-checked=true]').count(), 0);
  });
});

describe('rows kept across changes', () => {
  test('a row whose marks change is drawn anew, and the others keep their elements', async () => {
    // The Trash is read again only when the test lets it: until then the table changes by the trashed row alone.
    s.t = await openPage(s.browser, s.home, { initScript: `(${holdCalls})(${JSON.stringify(['scan_trash'])})` });
    const { page } = s.t;
    await eventually(async () => assert.equal(await page.evaluate(() => window.__held.length), 1));
    await page.evaluate(() => window.__release());
    await scan(page, { loose: true });
    await page.evaluate(() => (window.__llamaRow = [...document.querySelectorAll('.model-table tbody tr')].find((tr) => tr.textContent.includes('llama'))));
    assert.equal(await row(page, 'copy-b').locator('.badge--dup').count(), 1);

    // Trashing one of two copies leaves the other without its duplicate mark.
    await row(page, 'copy-a').locator('.action-btn--trash').click();
    await eventually(async () => assert.equal(await scannedRow(page, 'copy-a').count(), 0));
    assert.equal(await trashRows(page).count(), 0);
    assert.equal(await row(page, 'copy-b').locator('.badge--dup').count(), 0);
    await eventually(async () => assert.equal(await page.evaluate(() => window.__held.length), 1));
    await page.evaluate(() => window.__release());
    await eventually(async () => assert.equal(await trashRows(page).count(), 1));
    assert.deepEqual(await row(page, 'copy-b').locator('.cell-name__top > *').allTextContents(), ['copy-b.onnx']);
    assert.equal(await row(page, 'copy-b').locator('.cell-name__path').textContent(), s.files.copyB);
    assert.ok(await page.evaluate(() => window.__llamaRow.isConnected && window.__llamaRow.textContent.includes('Q4_K_M')));

    // A filter and its clearing bring every row back in the sorted order (the trashed entry stays below).
    const before = await rowNames(page);
    await page.locator('.searchbar__input').fill('mistral');
    await eventually(async () => assert.deepEqual(await rowNames(page), ['mistral-7b-v0.3.Q8_0.gguf', 'copy-a.onnx']));
    await page.locator('.searchbar__clear').click();
    assert.deepEqual(await rowNames(page), before);
  });

  test('hundreds of rows keep the list order through a filter, its clearing, sorts and a new scan', async () => {
    // 320 rows, then a scan that drops every third and brings 60 larger ones, which go to the top.
    const first = modelsOfEverySource(40).map((m, i) => ({ ...m, sizeBytes: 1_000_000 + i }));
    const second = [
      ...first.filter((_, i) => i % 3 !== 0),
      ...Array.from({ length: 60 }, (_, i) => ({ id: `new-${i}`, source: 'Custom', sizeBytes: 9_000_000 + i })),
    ];
    s.t = await openPage(s.browser, s.home, answering({ scan_all: [{ value: scanResult(first) }, { value: scanResult(second) }] }));
    const { page } = s.t;
    const bySize = (models) => [...models].sort((a, b) => b.sizeBytes - a.sizeBytes).map((m) => m.id);
    const collator = new Intl.Collator();
    /** The rows' names in order, after checking that no body of the table holds more than a hundred of them. */
    const shown = async () => {
      const sizes = await page.locator('.model-table tbody').evaluateAll((bodies) => bodies.map((b) => b.rows.length));
      assert.ok(Math.max(...sizes) <= 100, `rows per body: ${sizes}`);
      return rowNames(page);
    };

    await scan(page);
    assert.deepEqual(await shown(), bySize(first));
    await page.locator('.searchbar__input').fill('lmstudio-1');
    await eventually(async () => assert.deepEqual(await shown(), bySize(first.filter((m) => m.id.includes('lmstudio-1')))));
    await page.locator('.searchbar__clear').click();
    assert.deepEqual(await shown(), bySize(first));
    await page.locator('.model-table th', { hasText: 'Name' }).click();
    assert.deepEqual(await shown(), first.map((m) => m.id).sort(collator.compare));
    await page.locator('.model-table th', { hasText: 'Size' }).click();
    assert.deepEqual(await shown(), bySize(first));
    await scan(page);
    assert.deepEqual(await shown(), bySize(second));
  });

  test("a row element keeps its name and its controls' names across sorts, a filter and a trash", async () => {
    // A screen reader keeps the names it has read: an element that took another model's name would be announced
    // with the old one.
    s.t = await openPage(s.browser, s.home);
    const { page } = s.t;
    await scan(page, { loose: true });
    /** The rows whose name or controls' names differ from when the row element was first seen. */
    const renamed = () =>
      page.evaluate(() => {
        window.__names ??= new Map();
        const changed = [];
        for (const tr of document.querySelectorAll('.model-table tbody tr')) {
          const labels = [...tr.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label'));
          const now = [tr.querySelector('.cell-name__text').textContent, ...labels].join(' | ');
          const was = window.__names.get(tr);
          if (was === undefined) window.__names.set(tr, now);
          else if (was !== now) changed.push(`${was} became ${now}`);
        }
        return changed;
      });
    assert.deepEqual(await renamed(), []);
    const orders = new Set([(await rowNames(page)).join()]);
    for (const header of ['Name', 'Source', 'Size', 'Size']) {
      await page.locator('.model-table th', { hasText: header }).click();
      orders.add((await rowNames(page)).join());
      assert.deepEqual(await renamed(), [], `after a sort by ${header}`);
    }
    assert.equal(orders.size, 4, 'the sorts reordered the rows: by name, by source, smallest first');
    await page.locator('.searchbar__input').fill('mistral');
    await eventually(async () => assert.deepEqual(await rowNames(page), ['mistral-7b-v0.3.Q8_0.gguf']));
    assert.deepEqual(await renamed(), [], 'after a filter');
    await page.locator('.searchbar__clear').click();
    assert.deepEqual(await renamed(), [], 'after the filter was cleared');
    const first = (await rowNames(page))[0];
    await scannedRow(page, first).locator('.action-btn--trash').click();
    await eventually(async () => assert.equal(await trashRows(page).count(), 1));
    assert.deepEqual(await renamed(), [], 'after a trash');
    await page.locator('.model-table th', { hasText: 'Name' }).click();
    assert.deepEqual(await renamed(), [], 'after a sort with a Trash entry');
  });

  /** Each row as the page draws it: every element's tag, classes, name, state and own text, keyed by its model. */
  const drawnRows = (page) =>
    page.locator('.model-table tbody tr').evaluateAll((trs) =>
      trs.map((tr) => {
        const parts = [];
        for (const e of [tr, ...tr.querySelectorAll('*')]) {
          const own = [...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.data).join('');
          parts.push([e.tagName, e.className, e.getAttribute('aria-label'), e.getAttribute('aria-checked'), own].join('|'));
        }
        return [`${tr.querySelector('.cell-name__text').textContent} ${tr.className.includes('row--in-trash')}`, parts.join('\n')];
      }),
    );

  test('after a sort every row shows its own model as it was drawn for it, and focus stays with its model', async () => {
    s.t = await openPage(s.browser, s.home);
    const { page } = s.t;
    await scan(page, { loose: true });
    await scannedRow(page, 'whisper').locator('.action-btn--trash').click();
    await eventually(async () => assert.equal(await trashRows(page).count(), 1));
    await scannedRow(page, 'llama').locator('.checkbox').click();
    // No row has been reordered yet: each is as it was drawn for its model.
    const fresh = new Map(await drawnRows(page));
    assert.equal(fresh.size, 6);

    await scannedRow(page, 'copy-b').locator('.action-btn--move').focus();
    const orders = new Set();
    for (const header of ['Name', 'Source', 'Size', 'Modified']) {
      for (let i = 0; i < 2; i++) {
        // A click that leaves focus where it is, in the row.
        await page.locator('.model-table th', { hasText: header }).evaluate((th) => th.click());
        const drawn = await drawnRows(page);
        orders.add(drawn.map(([key]) => key).join());
        assert.equal(drawn.length, fresh.size);
        for (const [key, parts] of drawn) assert.equal(parts, fresh.get(key), `${header}: ${key}`);
        assert.equal(
          await page.evaluate(() => document.activeElement.closest('tr')?.querySelector('.cell-name__text').textContent),
          'copy-b.onnx',
        );
        assert.equal(await page.evaluate(() => document.activeElement.dataset.act), 'move');
      }
    }
    assert.ok(orders.size >= 4, 'the sorts reordered the rows');
  });
});
