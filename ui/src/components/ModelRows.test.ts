// @vitest-environment happy-dom
import { beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { entry, rows } from '../fixtures';
import type { ScannedRow, TableRow, TrashDisplayRow } from '../types';
import { ModelRows, ROWS_PER_BLOCK } from './ModelRows';

// happy-dom does not reflect ARIA properties to their attributes, as browsers do; the rows set aria-checked so.
beforeAll(() => {
  Object.defineProperty(Element.prototype, 'ariaChecked', {
    configurable: true,
    get(this: Element) {
      return this.getAttribute('aria-checked');
    },
    set(this: Element, v: string) {
      this.setAttribute('aria-checked', v);
    },
  });
});

const columns = ['col-check', undefined, 'col-source', 'col-size', 'col-date', 'col-status', 'col-actions'];
const none: ReadonlySet<string> = new Set();

function models(n: number, prefix = 'm'): ScannedRow[] {
  return rows(Array.from({ length: n }, (_, i) => entry({ id: `${prefix}${i}`, sizeBytes: 1_000_000 * (i + 1) })));
}

function trashed(id: string): TrashDisplayRow {
  return {
    ...entry({ id }),
    quantization: null,
    description: `Was: /home/ana/${id}`,
    isLarge: false,
    partialHash: null,
    inTrash: true,
    trashEntryId: `t-${id}`,
  };
}

let host: HTMLElement;
let drawn: ModelRows;

beforeEach(() => {
  document.body.innerHTML = '';
  host = document.createElement('div');
  document.body.append(host);
  drawn = new ModelRows(host, columns);
});

const blocks = () => [...host.querySelectorAll<HTMLElement>('.rows-block')];
const trs = () => [...host.querySelectorAll<HTMLTableRowElement>('tbody tr')];
const names = () => trs().map((tr) => tr.querySelector('.cell-name__text')!.textContent);
const labels = () => trs().map((tr) => tr.querySelector('[data-act="trash"], [data-act="forever"]')!.getAttribute('aria-label'));
const byName = (name: string) => trs().find((tr) => tr.querySelector('.cell-name__text')!.textContent === name)!;

/** Every block holds as many rows as its height says, the marks' holder comes last, and no block is empty. */
function expectBlocksFit(expected: number[]) {
  expect(blocks().map((b) => b.querySelectorAll('tr').length)).toEqual(expected);
  for (const b of blocks()) {
    expect(b.style.getPropertyValue('--block-rows')).toBe(String(b.querySelectorAll('tr').length));
    expect([...b.querySelectorAll('col')].map((c) => c.getAttribute('class') ?? undefined)).toEqual(columns);
  }
  expect(host.lastElementChild!.className).toBe('body-marks-holder');
}

describe('drawing a list', () => {
  test.each([
    [1, [1]],
    [ROWS_PER_BLOCK, [ROWS_PER_BLOCK]],
    [ROWS_PER_BLOCK + 1, [ROWS_PER_BLOCK, 1]],
    [250, [100, 100, 50]],
  ])('%i rows go in order into blocks of %j, each as high as its rows', (n, sizes) => {
    const list = models(n);
    drawn.show(list, none);
    expect(names()).toEqual(list.map((m) => m.name));
    expectBlocksFit(sizes);
  });
});

describe('a list of fewer rows in the same order', () => {
  test.each([
    ['a trash of the first row', (l: ScannedRow[]) => l.slice(1), [99, 100, 50]],
    ['a filter that keeps one row of each block', (l: ScannedRow[]) => l.filter((_, i) => i % 100 === 7), [1, 1, 1]],
    ['a filter that keeps the last block only', (l: ScannedRow[]) => l.slice(200), [50]],
  ])('%s takes rows out, keeps the others, sizes the blocks again and drops the empty ones', (_, narrow, sizes) => {
    const list = models(250);
    drawn.show(list, none);
    const before = new Map(trs().map((tr) => [tr.querySelector('.cell-name__text')!.textContent, tr]));
    const left = narrow(list);
    drawn.show(left, none);
    expect(names()).toEqual(left.map((m) => m.name));
    for (const m of left) expect(byName(m.name)).toBe(before.get(m.name));
    expectBlocksFit(sizes);

    // Back to the whole list: every row is the same element as before, the blocks full again.
    drawn.show(list, none);
    expect(names()).toEqual(list.map((m) => m.name));
    for (const m of list) expect(byName(m.name)).toBe(before.get(m.name));
    expectBlocksFit([100, 100, 50]);
  });

  test("focus on a row that goes moves to the same button of the next row, else of the previous one", () => {
    const list = models(3);
    drawn.show(list, none);
    byName('m1').querySelector<HTMLElement>('[data-act="move"]')!.focus();
    drawn.show([list[0], list[2]], none);
    expect(document.activeElement).toBe(byName('m2').querySelector('[data-act="move"]'));
    drawn.show([list[0]], none);
    expect(document.activeElement).toBe(byName('m0').querySelector('[data-act="move"]'));
  });
});

describe('another order', () => {
  test('each row element keeps its model, its texts and its names; the rows move across blocks', () => {
    const list = [...models(150), trashed('gone')];
    drawn.show(list, none);
    const named = new Map(trs().map((tr, i) => [tr, [names()[i], labels()[i]]]));
    const reversed = [...list.slice(0, 150).reverse(), list[150]];
    drawn.show(reversed, none);
    expect(names()).toEqual(reversed.map((m) => m.name));
    expect(trs().every((tr, i) => named.get(tr)![0] === names()[i] && named.get(tr)![1] === labels()[i])).toBe(true);
    expect(new Set(trs())).toEqual(new Set(named.keys()));
    expectBlocksFit([100, 51]);
  });

  test("a model whose name changed gets a new row, named for it; its selection stays", () => {
    const list = models(2);
    drawn.show(list, new Set(['m1']));
    const old = byName('m1');
    const renamed = [list[0], { ...list[1], name: 'renamed' }];
    drawn.show(renamed, new Set(['m1']));
    const row = byName('renamed');
    expect(row).not.toBe(old);
    expect(old.isConnected).toBe(false);
    expect(row.querySelector('[data-act="trash"]')!.getAttribute('aria-label')).toBe('Trash renamed');
    expect(row.querySelector('.checkbox')!.getAttribute('aria-checked')).toBe('true');
  });

  test('focus in a row goes with it to its new place', () => {
    const list = models(150);
    drawn.show(list, none);
    const button = byName('m3').querySelector<HTMLElement>('[data-act="show"]')!;
    button.focus();
    drawn.show([...list].reverse(), none);
    expect(document.activeElement).toBe(button);
    expect(trs().indexOf(byName('m3'))).toBe(146);
  });
});

describe('selection', () => {
  const ticked = () => trs().filter((tr) => tr.querySelector('.checkbox')?.getAttribute('aria-checked') === 'true');
  const marks = () => host.querySelector<HTMLElement>('.body-marks')!;

  test('one box changes that row only', () => {
    const list = models(120);
    drawn.show(list, none);
    drawn.show(list, new Set(['m110']));
    expect(ticked()).toEqual([byName('m110')]);
    expect(byName('m110').className).toBe('row--selected');
    drawn.show(list, none);
    expect(ticked()).toEqual([]);
    expect(byName('m110').className).toBe('');
  });

  test('select all draws the marks once over the scanned rows, above the Trash entries, and leaves the rows alone', () => {
    const list: TableRow[] = [...models(120), trashed('a'), trashed('b')];
    drawn.show(list, none);
    const all = new Set(list.map((m) => m.id));
    drawn.show(list, all);
    expect(ticked().length).toBe(120);
    expect(host.querySelectorAll('tr.row--selected:not(.row--in-trash)').length).toBe(0);
    expect(blocks().map((b) => b.querySelector('tbody')!.className)).toEqual(['rows--all-selected', 'rows--all-selected']);
    expect(marks().classList.contains('body-marks--shown')).toBe(true);
    expect(marks().style.cssText).toContain('calc(var(--row-height) * 2)');
    expect(marks().style.cssText).toContain('calc(var(--row-height) * 120)');

    // One box unticked: the marks go, and the rows still selected take their own.
    all.delete('m5');
    drawn.show(list, all);
    expect(marks().classList.contains('body-marks--shown')).toBe(false);
    expect(ticked().length).toBe(119);
    expect(host.querySelectorAll('tr.row--selected:not(.row--in-trash)').length).toBe(119);
  });

  test('a trash under select all sizes the marks for the rows left', () => {
    const list = models(120);
    drawn.show(list, none);
    drawn.show(list, new Set(list.map((m) => m.id)));
    const left = list.slice(1);
    drawn.show(left, new Set(left.map((m) => m.id)));
    expect(marks().classList.contains('body-marks--shown')).toBe(true);
    expect(marks().style.cssText).toContain('calc(var(--row-height) * 119)');
    expectBlocksFit([99, 20]);
  });
});
