// The page's layout at the window's default size and at its minimum, read from element boxes.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { eventually, openPage } from './fixture.mjs';
import { expectToast, pageSession, row, scan, settled } from './scenario.mjs';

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
  return page.locator(selector).first().evaluate((e) => {
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return hit !== null && e.contains(hit);
  });
}

const sizes = [
  { width: 1100, height: 700 },
  { width: 900, height: 500 },
];

for (const viewport of sizes) {
  const view = { x: 0, y: 0, width: viewport.width, height: viewport.height };

  describe(`at ${viewport.width}×${viewport.height}`, () => {
    test('the filter box stays whole with its count and clear button, and every tab and "+ Folder" can be used', async () => {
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
      const tabsRow = await box(page, '.tabs-row');
      assert.equal(Math.round(tabsRow.height), 41, 'the tabs row keeps its height');

      // A mouse wheel over the strip brings its far end, "+ Folder", into view.
      const strip = await box(page, '.tabs');
      await page.mouse.move(strip.x + strip.width / 2, strip.y + strip.height / 2);
      await page.mouse.wheel(0, 2_000);
      await eventually(async () => assertInside(await box(page, '.tab--add'), await box(page, '.tabs'), '"+ Folder"'));

      // Each tab is scrolled into the strip when needed and then takes a click of its own.
      const labels = await page.locator('.tabs .tab:not(.tab--add)').evaluateAll((tabs) =>
        tabs.map((e) => e.firstChild.textContent),
      );
      assert.equal(labels.length, 9);
      for (const label of [...labels.slice(1), labels[0]]) {
        await page.locator('.tab', { hasText: label }).first().click({ timeout: 3_000 });
        assert.equal(await page.locator('.tab--active').first().evaluate((e) => e.firstChild.textContent), label);
        const tab = await box(page, '.tab--active');
        assertInside(tab, await box(page, '.tabs'), `the tab ${label}`);
        assert.ok(tab.x + tab.width <= bar.x + 0.5, `the tab ${label} ends left of the filter box`);
        assert.equal(tab.y + tab.height, tabsRow.y + tabsRow.height, 'its underline covers the row\'s bottom border');
      }
      await harness.queueDialog(null);
      await page.locator('.tab--add').click({ timeout: 3_000 });
      await eventually(async () =>
        assert.ok(await page.evaluate(() => window.__tarnwellCalls.some((c) => c.cmd === 'pick_folder'))),
      );
      assertInside(await box(page, '.tab--add'), view, '"+ Folder"');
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

describe('scan error', () => {
  test('a long error is cut in the top bar and shows whole on hover', async () => {
    const message = `Scan failed: ${'a folder that could not be read '.repeat(8)}(os error 13)`;
    s.t = await openPage(s.browser, s.home, {
      // scan_all itself never fails, so this page's bridge fails it.
      initScript: (text) => {
        const bridge = window.webkit.messageHandlers.tarnwell;
        const send = bridge.postMessage.bind(bridge);
        bridge.postMessage = (m) => (m.cmd === 'scan_all' ? Promise.reject(new Error(text)) : send(m));
      },
      initScriptArg: message,
    });
    const { page } = s.t;
    await page.locator('.topbar__scan-btn').click();
    const error = page.locator('.topbar__error');
    await eventually(async () => assert.equal(await error.textContent(), message));
    assert.ok((await error.boundingBox()).width <= 300.5);
    assert.equal(await error.getAttribute('title'), message);
  });
});
