// Selecting rows in bulk: what it starts on the page, and the colours the rows take.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { eventually, openPage } from './fixture.mjs';
import { dismissToast, expectToast, footerLocator, pageSession, row, rowsLocator, scan, settled } from './scenario.mjs';

const s = pageSession({ fill: true });

/** The CSS transitions running now, as the row of the element each runs on (null outside the table body). */
const transitions = (page) =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a instanceof CSSTransition)
      .map((a) => a.effect.target.closest('tbody tr')?.querySelector('.cell-name__text')?.textContent ?? null),
  );

/** The colour drawn at the middle of a row's Size cell, where only the row's background shows. */
async function colourOf(page, tr) {
  const cell = tr.locator('td.cell-size');
  const box = await cell.boundingBox();
  const png = await page.screenshot({ clip: { x: box.x + 2, y: box.y + 2, width: 1, height: 1 } });
  return page.evaluate(async (bytes) => {
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(1, 1);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    return [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)];
  }, [...png]);
}

const away = (page) => page.mouse.move(500, 10);

describe('select all over the rows', () => {
  test('eases only the box that was clicked, nothing in the rows', async () => {
    s.t = await openPage(s.browser, s.home);
    const { page } = s.t;
    await scan(page, { loose: true });
    const rows = await rowsLocator(page).count();
    assert.ok(rows >= 5, `rows to select (${rows})`);
    for (const state of ['select all', 'deselect all']) {
      await page.locator('thead .checkbox').click();
      const inRows = (await transitions(page)).filter((name) => name !== null);
      assert.deepEqual(inRows, [], `${state}: no transition in the rows`);
      await away(page);
    }
  });

  test('rows keep their colours: selected, under the pointer, and faded in the trash', async () => {
    s.t = await openPage(s.browser, s.home);
    const { page } = s.t;
    await scan(page, { loose: true });
    await row(page, 'copy-a').locator('.action-btn--trash').click();
    await expectToast(page, 'Moved to Trash · freed 60.0 MB', 'success');
    await settled(page);
    const plain = row(page, 'llama');
    const trashed = page.locator('tr.row--in-trash');
    // Out of the way of the rows, if it has not gone by itself already.
    await dismissToast(page);
    await away(page);
    // The page's background, and the row colours over it at full strength and at the trash row's .6 and .85.
    const base = [15, 15, 15];
    const hover = [28, 28, 28];
    const selected = [26, 31, 46];
    const faded = (c, a) => c.map((v, i) => v * a + base[i] * (1 - a));
    const near = (got, want, what) =>
      assert.ok(
        got.every((v, i) => Math.abs(v - want[i]) <= 1),
        `${what}: ${JSON.stringify(got)}, want ${JSON.stringify(want.map(Math.round))}`,
      );
    near(await colourOf(page, plain), base, 'a row at rest');
    near(await colourOf(page, trashed), base, 'a trash row at rest');
    await plain.hover();
    near(await colourOf(page, plain), hover, 'a row under the pointer');
    await trashed.hover();
    near(await colourOf(page, trashed), faded(hover, 0.85), 'a trash row under the pointer');
    await page.locator('thead .checkbox').click();
    await away(page);
    await eventually(async () => assert.equal(await transitions(page).then((t) => t.length), 0));
    near(await colourOf(page, plain), selected, 'a selected row');
    near(await colourOf(page, trashed), faded(selected, 0.6), 'a selected trash row');
    await plain.hover();
    near(await colourOf(page, plain), selected, 'a selected row under the pointer');
    await trashed.hover();
    near(await colourOf(page, trashed), faded(selected, 0.85), 'a selected trash row under the pointer');
  });
});

/**
 * How many pixels of two screenshots of the same size differ by more than `by` in a colour channel (the ticks laid
 * over the column are one image, whose rounded corners are smoothed a little apart from a box's own).
 */
function pixelsApart(page, a, b, by) {
  return page.evaluate(async ([x, y, by]) => {
    const read = async (bytes) => {
      const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      return ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    };
    const [p, q] = [await read(x), await read(y)];
    if (p.length !== q.length) return -1;
    let n = 0;
    for (let i = 0; i < p.length; i += 4) {
      if ([0, 1, 2].some((c) => Math.abs(p[i + c] - q[i + c]) > by)) n++;
    }
    return n;
  }, [[...a], [...b], by]);
}

describe('every row selected at once', () => {
  test('looks as every box ticked by hand: at rest, scrolled, under the pointer, and after one is unticked', async () => {
    s.t = await openPage(s.browser, s.home, { viewport: { width: 900, height: 500 } });
    const { page } = s.t;
    await scan(page, { loose: true });
    // A Trash entry below the scanned rows: select all takes it too, which no box ticked by hand does, so it and the
    // header box are left out of the pictures.
    await rowsLocator(page).last().locator('.action-btn--trash').click();
    const trashed = page.locator('tbody tr.row--in-trash');
    await eventually(async () => assert.equal(await trashed.count(), 1));
    await page.keyboard.press('Escape');
    await eventually(async () => assert.equal(await page.locator('.toast').count(), 0));
    const rows = page.locator('tbody tr:not(.row--in-trash)');
    const n = await rows.count();
    const all = page.locator('thead .checkbox');
    const wrap = page.locator('.table-wrap');
    const shot = () => wrap.screenshot({ mask: [all, trashed] });
    const still = async () => {
      await away(page);
      await eventually(async () => assert.equal(await transitions(page).then((t) => t.length), 0));
      await settled(page);
    };
    const states = async () => {
      const shots = {};
      await wrap.evaluate((w) => (w.scrollTop = 0));
      await still();
      shots.rest = await shot();
      await wrap.evaluate((w) => (w.scrollTop = 30));
      await still();
      shots.scrolled = await shot();
      await wrap.evaluate((w) => (w.scrollTop = w.scrollHeight));
      await still();
      shots.bottom = await shot();
      await wrap.evaluate((w) => (w.scrollTop = 0));
      await rows.nth(1).locator('.cell-size').hover();
      shots.hovered = await shot();
      await rows.nth(1).locator('.checkbox').click();
      await still();
      shots.oneUnticked = await shot();
      return shots;
    };
    for (let i = 0; i < n; i++) await rows.nth(i).locator('.checkbox').click();
    const byHand = await states();
    // One box is unticked now: the first click ticks the rest, the second unticks them all.
    await all.click();
    await all.click();
    await still();
    assert.equal(await page.locator('.row--selected').count(), 0, 'nothing selected');
    await all.click();
    assert.deepEqual(
      await rows.evaluateAll((trs) => trs.map((tr) => tr.querySelector('.checkbox').getAttribute('aria-checked'))),
      Array(n).fill('true'),
      'every box says it is ticked',
    );
    const atOnce = await states();
    for (const [state, picture] of Object.entries(byHand)) {
      assert.equal(await pixelsApart(page, picture, atOnce[state], 40), 0, `${state}: pixels apart`);
    }
  });
});

describe('the selection footer', () => {
  test('never hides the focused row or the end of the list', async () => {
    s.t = await openPage(s.browser, s.home, { viewport: { width: 900, height: 500 } });
    const { page } = s.t;
    await scan(page, { loose: true });
    await rowsLocator(page).first().locator('.checkbox').click();
    const footer = footerLocator(page);
    await footer.waitFor();
    const footerTop = (await footer.boundingBox()).y;
    const rows = await rowsLocator(page).count();
    const lastBottom = () =>
      rowsLocator(page)
        .last()
        .boundingBox()
        .then((b) => b.y + b.height);
    assert.ok((await lastBottom()) > footerTop, 'the list runs on under the footer');
    // Tab through the rows' controls: each one that takes focus is in view above the footer.
    let seen = 0;
    for (let i = 0; i < rows * 4 && seen < rows; i++) {
      await page.keyboard.press('Tab');
      const box = await page.evaluate(() => {
        const a = document.activeElement;
        if (!a?.closest('tbody')) return null;
        const r = a.getBoundingClientRect();
        return { bottom: r.bottom, row: [...a.closest('table').querySelectorAll('tbody tr')].indexOf(a.closest('tr')) };
      });
      if (!box) continue;
      seen = Math.max(seen, box.row + 1);
      assert.ok(box.bottom <= footerTop, `row ${box.row}'s focused control ends at ${box.bottom}, under ${footerTop}`);
    }
    assert.equal(seen, rows, 'focus reached the last row');
    await page.locator('.table-wrap').evaluate((w) => (w.scrollTop = w.scrollHeight));
    assert.ok((await lastBottom()) <= footerTop + 0.5, 'the last row scrolls out from under the footer');
  });
});
