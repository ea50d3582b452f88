// The page with the keyboard alone and as a screen reader reads it: names, landmarks, live regions and where focus
// goes when the control that held it leaves.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { eventually, openPage } from './fixture.mjs';
import { answering, expectToast, footerLocator, pageSession, row, rowNames, scan, settled } from './scenario.mjs';

const s = pageSession({ fill: true, checkErrors: true });

/** What holds focus: its accessible name where it has one of its own, else its class. */
const focused = (page) =>
  page.evaluate(() => document.activeElement.getAttribute('aria-label') ?? document.activeElement.className);

/** Presses Tab until the focused element's name or class is `want`, at most `limit` times. */
async function tabTo(page, want, limit = 60) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    if ((await focused(page)) === want) return;
  }
  assert.fail(`${want} was never focused`);
}

const trashRows = (page) => page.locator('.model-table tbody tr.row--in-trash');

describe('landmarks and names', () => {
  test('the page has a main landmark and one level-one heading, and every icon button a name', async () => {
    mkdirSync(join(s.home.home, 'models-extra'), { recursive: true });
    mkdirSync(join(s.home.home, '.tarnwell'), { recursive: true });
    writeFileSync(join(s.home.home, '.tarnwell/custom_paths.json'), JSON.stringify([join(s.home.home, 'models-extra')]));
    s.t = await openPage(s.browser, s.home);
    const { page } = s.t;
    assert.equal(await page.getByRole('main').count(), 1);
    assert.deepEqual(await page.getByRole('heading', { level: 1 }).allTextContents(), ['Tarnwell']);

    await scan(page, { loose: true });
    const name = 'llama-3-8b-instruct.Q4_K_M.gguf';
    for (const [label, caption] of [
      [`Show ${name} in Files`, 'Show'],
      [`Move ${name} to another drive`, 'Move'],
      [`Trash ${name}`, 'Trash'],
    ]) {
      assert.equal(await page.getByRole('button', { name: label, exact: true }).textContent(), caption, label);
    }
    await row(page, 'llama').locator('.action-btn--trash').click();
    await eventually(async () => assert.equal(await trashRows(page).count(), 1));
    assert.equal(await trashRows(page).getByRole('button', { name: `Restore ${name}`, exact: true }).textContent(), 'Restore');
    assert.equal(await trashRows(page).getByRole('button', { name: `Delete ${name} forever` }).textContent(), 'Forever');

    await page.locator('.searchbar__input').fill('x');
    assert.equal(await page.getByRole('button', { name: 'Clear filter' }).textContent(), '✕');
    await page.locator('.tab', { hasText: 'Custom' }).click();
    const remove = page.getByRole('button', { name: `Remove folder ${join(s.home.home, 'models-extra')}` });
    await eventually(async () => assert.equal(await remove.textContent(), '✕'));
  });
});

describe('the tabs, the filter and the footer', () => {
  const tabNames = (page) => page.getByRole('tablist', { name: 'Sources' }).getByRole('tab').allTextContents();

  test('the tabs are a tab list whose active tab is selected, and "+ Folder" a button after it', async () => {
    s.t = await openPage(s.browser, s.home);
    const { page } = s.t;
    await scan(page, { loose: true });
    const list = page.getByRole('tablist', { name: 'Sources' });
    const selected = () => list.getByRole('tab', { selected: true }).allTextContents();
    assert.deepEqual(await tabNames(page), ['All6', 'Ollama0', 'LM Studio0', 'HuggingFace0', 'ComfyUI0', 'Whisper1', 'Loose Files5', 'AI Caches0', 'Custom0']);
    assert.deepEqual(await selected(), ['All6']);
    await list.getByRole('tab', { name: 'Loose Files' }).click();
    assert.deepEqual(await selected(), ['Loose Files5']);
    assert.equal(await list.getByRole('button').count(), 0);
    assert.equal(await page.getByRole('button', { name: '+ Folder' }).count(), 1);
  });

  test("a tab's name never changes while it is in the page: a new count comes with a new element, which keeps the focus", async () => {
    s.t = await openPage(s.browser, s.home);
    const { page } = s.t;
    await scan(page, { loose: true });
    const tabs = page.getByRole('tablist').getByRole('tab');
    const held = await Promise.all((await tabs.all()).map(async (t) => ({ handle: await t.elementHandle(), name: await t.textContent() })));
    const stillNamed = async () => {
      for (const { handle, name } of held) {
        const now = await handle.evaluate((e) => (e.isConnected ? e.textContent : null));
        assert.ok(now === null || now === name, `a tab read "${name}" and now reads "${now}"`);
      }
    };

    await page.locator('.th-sort-btn', { hasText: 'Name' }).click();
    await page.locator('.searchbar__input').fill('gguf');
    await stillNamed();
    await page.locator('.searchbar__input').fill('');
    await row(page, 'llama').locator('.action-btn--trash').click();
    await expectToast(page, 'Moved to Trash · freed 4.92 GB', 'success');
    await eventually(async () => assert.equal((await tabNames(page))[0], 'All5'));
    assert.equal((await tabNames(page))[6], 'Loose Files4');
    await stillNamed();

    // A scan that ends while a tab holds the focus changes its count: the focus goes to the tab's new element.
    s.home.file('Downloads/another.gguf', 80_000_000);
    await tabs.first().focus();
    await page.evaluate(() => document.querySelector('.topbar__scan-btn').click());
    await eventually(async () => assert.equal((await tabNames(page))[0], 'All6'));
    await stillNamed();
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'All6');
  });

  test('the filter field is labelled and shows a focus ring, and the selection footer is a labelled region', async () => {
    s.t = await openPage(s.browser, s.home);
    const { page } = s.t;
    await scan(page, { loose: true });
    const field = page.getByRole('textbox', { name: 'Filter models' });
    assert.equal(await field.count(), 1);
    await tabTo(page, 'Filter models');
    const ring = await field.evaluate((e) => {
      const style = getComputedStyle(e);
      return { style: style.outlineStyle, width: parseFloat(style.outlineWidth) };
    });
    assert.ok(ring.style !== 'none' && ring.width >= 2, `the focused field's outline: ${JSON.stringify(ring)}`);

    assert.equal(await page.getByRole('region', { name: 'Selection' }).count(), 0, 'no region while nothing is selected');
    await row(page, 'mistral').locator('.checkbox').click();
    const footer = page.getByRole('region', { name: 'Selection' });
    assert.match(await footer.textContent(), /^1 model selected · 7\.70 GB/);
  });
});

describe('sorting with the keyboard', () => {
  test('each sortable header is a button that Enter and Space sort by, and only the sorted header has aria-sort', async () => {
    s.t = await openPage(s.browser, s.home);
    const { page } = s.t;
    await scan(page, { loose: true });
    const sorts = () =>
      page.locator('.model-table th').evaluateAll((ths) => ths.map((th) => th.getAttribute('aria-sort')));
    assert.deepEqual(await sorts(), [null, null, null, 'descending', null, null, null]);
    assert.deepEqual(
      await page.locator('.model-table th button').allTextContents(),
      ['Name⇅', 'Source⇅', 'Size↓', 'Modified⇅'],
    );

    await tabTo(page, 'th-inner th-sort-btn');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Name⇅');
    assert.equal(await page.getByRole('button', { name: 'Name', exact: true }).count(), 1, 'the arrow is not read');
    await page.keyboard.press('Enter');
    assert.deepEqual(await sorts(), [null, 'ascending', null, null, null, null, null]);
    assert.equal((await rowNames(page))[0], 'copy-a.onnx');
    // The focused button says the order, as its header cell does.
    const focusedName = () => page.evaluate(() => document.activeElement.getAttribute('aria-label'));
    assert.equal(await focusedName(), 'Name, sorted ascending');
    assert.equal(await page.getByRole('button', { name: 'Size, sorted descending' }).count(), 0);
    await page.keyboard.press('Space');
    assert.deepEqual(await sorts(), [null, 'descending', null, null, null, null, null]);
    assert.equal((await rowNames(page))[0], 'Whisper Large V3');
    assert.equal(await focusedName(), 'Name, sorted descending');

    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.deepEqual(await sorts(), [null, null, null, null, 'ascending', null, null], 'Modified, oldest first');
    assert.equal(await page.locator('.model-table th').nth(5).locator('button').count(), 0, 'Status is no button');
  });
});

describe('focus after an action', () => {
  test('goes to the same button of the next row after a trash, a restore and a delete, and to the header checkbox at the end', async () => {
    s.t = await openPage(s.browser, s.home);
    const { page } = s.t;
    await scan(page, { loose: true });
    const [first, second] = await rowNames(page);

    await tabTo(page, `Trash ${first}`);
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await focused(page), `Trash ${second}`));
    await expectToast(page, 'Moved to Trash · freed 23.80 GB', 'success');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await trashRows(page).count(), 2));
    await settled(page);

    // The last scanned row has no scanned row after it: focus goes to the one before.
    const scanned = (await rowNames(page)).slice(0, -2);
    const [beforeLast, last] = scanned.slice(-2);
    await row(page, last).locator('.action-btn--trash').focus();
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await focused(page), `Trash ${beforeLast}`));
    await eventually(async () => assert.equal(await trashRows(page).count(), 3));
    await settled(page);

    const entries = await trashRows(page).locator('.cell-name__text').allTextContents();
    await trashRows(page).first().locator('.action-btn--restore').focus();
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await trashRows(page).count(), 2));
    assert.equal(await focused(page), `Restore ${entries[1]}`);

    await trashRows(page).last().locator('.action-btn', { hasText: 'Forever' }).focus();
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await trashRows(page).count(), 1));
    assert.equal(await focused(page), `Delete ${entries[1]} forever`, 'the previous entry');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await trashRows(page).count(), 0));
    assert.equal(await focused(page), 'Select all', 'no entry is left');
  });

  test('stays on Scan while it scans, which ignores clicks meanwhile', async () => {
    // The first scan waits until the test lets it answer.
    s.t = await openPage(s.browser, s.home, {
      initScript: () => {
        window.__tarnwellAnswer = ({ cmd }) => {
          if (cmd !== 'scan_all' || window.__scanHeld) return undefined;
          window.__scanHeld = true;
          return new Promise((go) => (window.__answerScan = go)).then(() => ({ models: [], summary: {}, errors: [] }));
        };
      },
    });
    const { page } = s.t;
    await tabTo(page, 'topbar__scan-btn');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await page.locator('.topbar__scan-btn').textContent(), 'Scanning…'));
    const scanButton = page.locator('.topbar__scan-btn');
    assert.equal(await scanButton.getAttribute('aria-disabled'), 'true');
    await page.keyboard.press('Enter');
    await scanButton.click({ force: true });
    const scans = () => page.evaluate(() => window.__tarnwellCalls.filter((c) => c.cmd === 'scan_all').length);
    assert.equal(await scans(), 1, 'no second scan while one runs');
    await page.evaluate(() => window.__answerScan());
    await eventually(async () => assert.equal(await scanButton.textContent(), 'Scan'));
    assert.equal(await focused(page), 'topbar__scan-btn');
    assert.equal(await scanButton.getAttribute('aria-disabled'), 'false');
  });

  test('goes to the header checkbox after the footer trashes the selection', async () => {
    s.t = await openPage(s.browser, s.home);
    const { page } = s.t;
    await scan(page, { loose: true });
    await row(page, 'copy-a').locator('.checkbox').click();
    await row(page, 'copy-b').locator('.checkbox').click();
    await page.locator('.footer__trash-btn').focus();
    await page.keyboard.press('Enter');
    await expectToast(page, 'Moved 2 models to Trash · freed 120.0 MB', 'success');
    assert.equal(await footerLocator(page).count(), 0);
    assert.equal(await focused(page), 'Select all');
    // The hidden footer is out of reach: no screen reader finds its buttons, and Tab never lands on them.
    assert.equal(await page.getByRole('button', { name: /^Move to / }).count(), 0);
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.closest('.footer')), null, `Tab ${i + 1}`);
    }
  });

  test('goes back to the row button when the row stays', async () => {
    s.t = await openPage(
      s.browser,
      s.home,
      answering({ move_to_trash: [{ value: { success: false, deletedPaths: [], error: 'Could not trash x: busy' } }] }),
    );
    const { page } = s.t;
    await scan(page, { loose: true });
    const [first] = await rowNames(page);
    await row(page, first).locator('.action-btn--trash').focus();
    await page.keyboard.press('Enter');
    await expectToast(page, 'Could not trash x: busy', 'error');
    await eventually(async () => assert.equal(await focused(page), `Trash ${first}`));
  });
});

describe('notifications', () => {
  test('sit in live regions, polite for success and assertive for errors, each in an element of its own, and Escape dismisses them', async () => {
    s.t = await openPage(s.browser, s.home, answering({ save_report: [{ value: '/x' }, { value: '/x' }, { error: 'Disk full' }] }));
    const { page } = s.t;
    await scan(page, { loose: true });
    await page.locator('.topbar__export-btn').click();
    await expectToast(page, 'Report saved to Desktop', 'info');
    assert.equal(await page.locator('.toast-region[role=status][aria-live=polite] .toast').count(), 1);
    assert.equal(await page.locator('.toast-region[role=status][aria-live=polite]').count(), 1, 'the region stays when empty');
    // The same text again comes in a new element: an addition to the region is what a reader reads.
    const first = await page.locator('.toast').elementHandle();
    await page.locator('.topbar__export-btn').click();
    await eventually(async () => assert.equal(await first.evaluate((e) => e.isConnected), false));
    await expectToast(page, 'Report saved to Desktop', 'info');

    await page.locator('.topbar__export-btn').click();
    await expectToast(page, 'Disk full', 'error');
    assert.equal(await page.locator('.toast-region[role=alert][aria-live=assertive] .toast').count(), 1);
    assert.equal(await page.locator('[role=status] .toast').count(), 0);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.toast').count(), 0);
    // Each once more through the window's announcer, for readers that follow no live region.
    const announced = await page.evaluate(() => window.__tarnwellAnnounced.slice(1));
    assert.deepEqual(announced, ['Report saved to Desktop', 'Report saved to Desktop', 'Disk full']);
  });

  test('an error stays until dismissed; its button gives focus back to where it was', async () => {
    const error = `Could not save the report: ${'no room left on the device '.repeat(22)}`.trim();
    s.t = await openPage(s.browser, s.home, {
      viewport: { width: 900, height: 500 },
      ...answering({ save_report: [{ error }] }),
    });
    const { page } = s.t;
    await scan(page, { loose: true });
    assert.ok(error.length >= 600);
    // The page's clock, run ahead past the time a success would stay.
    await page.clock.install();
    await page.locator('.topbar__export-btn').focus();
    await page.keyboard.press('Enter');
    await expectToast(page, error, 'error');
    await page.clock.runFor(6_000);
    await expectToast(page, error, 'error');

    // The long text scrolls inside a notification of bounded height.
    const toast = await page.locator('.toast').boundingBox();
    assert.ok(toast.height <= 500 / 3 + 24, `the notification is ${toast.height} px high`);
    assert.ok(await page.locator('.toast__text').evaluate((e) => e.scrollHeight > e.clientHeight), 'its text scrolls');

    await page.locator('.toast__dismiss').focus();
    assert.equal(await focused(page), 'Dismiss notification');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('.toast').count(), 0);
    assert.equal(await focused(page), 'topbar__export-btn');
  });

  test('a success waits while the pointer is on it, and goes 3.5 s after', async () => {
    s.t = await openPage(s.browser, s.home);
    const { page } = s.t;
    await scan(page, { loose: true });
    await page.clock.install();
    await page.locator('.topbar__export-btn').click();
    await expectToast(page, 'Report saved to Desktop', 'info');
    const at = await page.locator('.toast__text').boundingBox();
    await page.mouse.move(at.x + 2, at.y + 2);
    await page.clock.runFor(4_500);
    await expectToast(page, 'Report saved to Desktop', 'info');
    await page.mouse.move(1, 1);
    await page.clock.runFor(2_000);
    assert.equal(await page.locator('.toast').count(), 1, 'the time left runs on');
    await page.clock.runFor(1_600);
    await eventually(async () => assert.equal(await page.locator('.toast').count(), 0), 1_000);
  });
});

describe('the end of a scan', () => {
  test("puts the top bar's text in its polite region, a new element each time, which a trash later leaves as it was", async () => {
    s.t = await openPage(s.browser, s.home, answering({ scan_all: ['backend', { error: 'No access' }, 'backend'] }));
    const { page } = s.t;
    const region = page.locator('.topbar [role=status][aria-live=polite]');
    const said = region.locator('p');
    assert.equal(await region.count(), 1, 'the region is there before a scan');
    assert.equal(await region.textContent(), '', 'and says nothing');
    await scan(page, { loose: true });
    assert.equal(await said.textContent(), 'You can recover up to 39.64 GB');
    const first = await said.elementHandle();

    await row(page, 'llama').locator('.action-btn--trash').click();
    await expectToast(page, 'Moved to Trash · freed 4.92 GB', 'success');
    assert.equal(await said.textContent(), 'You can recover up to 39.64 GB');

    await scan(page);
    assert.equal(await first.evaluate((e) => e.isConnected), true, 'a failed scan says nothing more');
    await scan(page);
    assert.equal(await first.evaluate((e) => e.isConnected), false);
    assert.equal(await said.textContent(), 'You can recover up to 34.72 GB');
    // The same texts through the window's announcer, and the trash's notification between them.
    assert.deepEqual(await page.evaluate(() => window.__tarnwellAnnounced), [
      'You can recover up to 39.64 GB',
      'Moved to Trash · freed 4.92 GB',
      'You can recover up to 34.72 GB',
    ]);
  });
});

describe('the folder panel', () => {
  test('Escape closes it after the notification, and focus in it goes to its tab', async () => {
    s.t = await openPage(s.browser, s.home);
    const { page, harness } = s.t;
    await page.locator('.tab', { hasText: 'Custom' }).click();
    await harness.queueDialog(join(s.home.home, 'models-extra'));
    await page.locator('.custom-paths-add').focus();
    await page.keyboard.press('Enter');
    await expectToast(page, 'Added folder — click Scan to find models inside', 'info');
    await page.locator('.custom-paths-add').focus();
    // Two presses in quick succession, the second before the page's next frame.
    const afterEach = await page.evaluate(async () => {
      const seen = [];
      for (let i = 0; i < 2; i++) {
        document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        await new Promise((done) => setTimeout(done, 0));
        seen.push({
          notifications: document.querySelectorAll('.toast').length,
          panels: document.querySelectorAll('.custom-paths-panel').length,
        });
      }
      return seen;
    });
    assert.deepEqual(afterEach, [
      { notifications: 0, panels: 1 },
      { notifications: 0, panels: 0 },
    ]);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Custom0');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('.custom-paths-panel').count(), 1, 'the tab opens it again');
  });
});
