// The table's rows in blocks: every row stays in the document, in order, while the browser does no work for the
// blocks out of view. Rows are kept by id, so a filter that narrows the list only takes rows out and a sort only
// moves them.
import { focusTableStart } from '../focus';
import type { TableRow } from '../types';
import { el, ModelRow, type RowAction } from './ModelRow';

/** Focus goes to the same control of the next row that has one, else of the previous, else to the table's top. */
function focusNeighbour(before: readonly ModelRow[], gone: ModelRow, act: RowAction, kept: ReadonlySet<ModelRow>) {
  const i = before.indexOf(gone);
  const usable = (r: ModelRow) => kept.has(r) && r.control(act) !== null;
  const next = before.slice(i + 1).find(usable) ?? before.slice(0, i).reverse().find(usable);
  if (next) next.control(act)!.focus();
  else focusTableStart();
}

/**
 * How many scanned rows the list starts with, when all that follow are Trash entries (which have no box); -1 when a
 * scanned row comes after a Trash entry.
 */
function scannedCount(models: readonly TableRow[]): number {
  const firstTrashed = models.findIndex((m) => m.inTrash);
  if (firstTrashed < 0) return models.length;
  for (let i = firstTrashed; i < models.length; i++) if (!models[i].inTrash) return -1;
  return firstTrashed;
}

/**
 * Rows per block. The browser skips the work of a block out of view only as a whole, and works out the style of a
 * changed row by visiting the rows beside it in its body: blocks of this size keep both to a few hundred rows.
 */
export const ROWS_PER_BLOCK = 100;

/**
 * A block of rows: a box whose content the browser skips while it is out of view (`content-visibility`, which a
 * table or its body does not take), holding a table of its own with the columns of the header's. The box takes the
 * height of its rows from their count, so a block out of view holds the same room as when it is drawn: the scroll
 * height and the whole table's marks, placed by row counts, stay right.
 */
export class RowBlock {
  readonly box: HTMLElement;
  readonly body: HTMLTableSectionElement;
  private count = -1;

  constructor(columns: readonly (string | undefined)[]) {
    this.body = document.createElement('tbody');
    const cols = el('colgroup', {}, ...columns.map((cls) => el('col', cls ? { class: cls } : {})));
    this.box = el('div', { class: 'rows-block' }, el('table', { class: 'model-table' }, cols, this.body));
  }

  /** Sets the box's height to its rows' count after they changed. */
  fit() {
    const n = this.body.childElementCount;
    if (n === this.count) return;
    this.count = n;
    this.box.style.setProperty('--block-rows', String(n));
  }
}

/** The rows of a table, kept by id in the order and state of the last list handed to `show`. */
export class ModelRows {
  private rows = new Map<string, ModelRow>();
  /** The blocks in the order of the list, each holding the next rows of the list as last drawn. */
  private blocks: RowBlock[] = [];
  private byBody = new WeakMap<Element, RowBlock>();
  private byTr = new WeakMap<Element, ModelRow>();
  /**
   * The rows taken out, by the model they show, for when the same model comes back, as on the way back to All or
   * when a filter is cleared: putting a row back costs a fraction of building it. They go with their models.
   */
  private spare = new WeakMap<TableRow, ModelRow>();
  /** The list and selection last drawn, and how many scanned rows the list starts with (scannedCount). */
  private shown: { models: readonly TableRow[]; selectedIds: ReadonlySet<string>; scanned: number } | null = null;
  /**
   * Whether the rows' selection is drawn for all of them at once: their colour as one shade under them, their ticked
   * boxes as one layer over the box column. A select all then restyles a few elements instead of two in every row.
   * Entered only from a table with no row marked by itself, so that it never costs more than it saves; left as soon
   * as one row is not selected.
   */
  private allMarked = false;
  private marks: HTMLElement | null = null;
  private marksHolder: HTMLElement | null = null;
  /** The marks' place and size, as last set. */
  private marksFit = '';

  /** `host` takes the blocks; `columns` are the classes of the header's columns, which each block's table repeats. */
  constructor(
    private host: HTMLElement,
    private columns: readonly (string | undefined)[],
  ) {}

  show(models: readonly TableRow[], selectedIds: ReadonlySet<string>) {
    const before = this.shown;
    const scanned = before?.models === models ? before.scanned : scannedCount(models);
    this.shown = { models, selectedIds, scanned };
    const wasAllMarked = this.allMarked;
    this.allMarked = this.wantsAllMarked(models, selectedIds, scanned);
    // The same list with another selection, as after a click on one box: only the rows whose state changed are
    // visited, not the thousands around them.
    if (before?.models === models) this.reselect(before.selectedIds, selectedIds);
    else if (!before || !this.narrow(before, models, selectedIds)) this.showList(models, selectedIds);
    // Entering the shared marks changes no row's own, as no row with a box was selected before (wantsAllMarked); on
    // leaving them, the rows still selected take their own.
    if (wasAllMarked && !this.allMarked && selectedIds.size > 0) {
      for (const row of this.rows.values()) row.select(selectedIds.has(row.model.id), false);
    }
    this.showMarks(models, scanned);
  }

  private wantsAllMarked(models: readonly TableRow[], selectedIds: ReadonlySet<string>, scanned: number): boolean {
    if (scanned <= 0 || selectedIds.size < scanned) return false;
    for (let i = 0; i < scanned; i++) if (!selectedIds.has(models[i].id)) return false;
    if (this.allMarked) return true;
    for (const row of this.rows.values()) if (row.isSelected && row.hasBox) return false;
    return true;
  }

  /**
   * The shared marks: the bodies' class, and the shade and ticks laid under and over the scanned rows. They hang from
   * an empty holder below the last block, put in with the first rows and never moved, and are sized with each new
   * list. A select all then only shows them, by a class.
   */
  private showMarks(models: readonly TableRow[], scanned: number) {
    const cls = this.allMarked ? 'rows--all-selected' : '';
    for (const block of this.blocks) if (block.body.className !== cls) block.body.className = cls;
    this.marks ??= this.putMarks();
    if (scanned >= 0) {
      // The holder lies below the last row: the marks rise from above the Trash entries over the scanned rows.
      const rows = (n: number) => `calc(var(--row-height) * ${n})`;
      const fit = `bottom: ${rows(models.length - scanned)}; height: ${rows(scanned)}`;
      if (this.marksFit !== fit) this.marks.style.cssText = this.marksFit = fit;
    }
    this.marks.classList.toggle('body-marks--shown', this.allMarked);
  }

  private putMarks(): HTMLElement {
    const marks = el(
      'div',
      { class: 'body-marks' },
      el('div', { class: 'body-marks__shade' }),
      el('div', { class: 'body-marks__ticks' }),
    );
    this.marksHolder = el('div', { class: 'body-marks-holder', 'aria-hidden': 'true' }, marks);
    this.host.append(this.marksHolder);
    return marks;
  }

  /** A new empty block after the last one, before the marks; showMarks gives its body the bodies' class. */
  private addBlock(): RowBlock {
    const block = new RowBlock(this.columns);
    this.host.insertBefore(block.box, this.marksHolder);
    this.blocks.push(block);
    this.byBody.set(block.body, block);
    return block;
  }

  /** Marks and unmarks the drawn rows whose selection changed. */
  private reselect(was: ReadonlySet<string>, selectedIds: ReadonlySet<string>) {
    for (const id of was) if (!selectedIds.has(id)) this.rows.get(id)?.select(false, this.allMarked);
    for (const id of selectedIds) if (!was.has(id)) this.rows.get(id)?.select(true, this.allMarked);
  }

  /**
   * Fewer of the same rows in the same order, as after a trash or a keystroke in the filter: the rows that went are
   * taken out, and only the rows whose model or selection changed are visited. The blocks that lost rows are sized
   * again, and those left empty go.
   */
  private narrow(
    before: { models: readonly TableRow[]; selectedIds: ReadonlySet<string> },
    models: readonly TableRow[],
    selectedIds: ReadonlySet<string>,
  ): boolean {
    const old = before.models;
    if (models.length >= old.length || this.rows.size !== old.length) return false;
    const gone: ModelRow[] = [];
    const changed: Array<[ModelRow, TableRow]> = [];
    let j = 0;
    for (const was of old) {
      const m = models[j];
      if (m === was) {
        j++;
      } else if (m !== undefined && m.id === was.id) {
        const row = this.rows.get(m.id)!;
        if (!row.shows(m)) return false;
        changed.push([row, m]);
        j++;
      } else {
        gone.push(this.rows.get(was.id)!);
      }
    }
    if (j !== models.length) return false;

    // A row that held focus hands it on; taken out, it no longer holds it.
    const focused = gone.find((r) => r.heldFocus());
    const refocus = focused && { act: focused.heldFocus()!, rows: [...this.rows.values()] };
    const touched = new Set<RowBlock>();
    for (const row of gone) {
      const block = this.byBody.get(row.tr.parentNode as Element);
      if (block) touched.add(block);
      row.tr.remove();
      this.rows.delete(row.model.id);
      this.spare.set(row.model, row);
    }
    for (const block of touched) block.fit();
    const empty = [...touched].filter((b) => b.body.childElementCount === 0);
    if (empty.length > 0) {
      for (const block of empty) block.box.remove();
      this.blocks = this.blocks.filter((b) => !empty.includes(b));
    }
    for (const [row, m] of changed) row.update(m, selectedIds.has(m.id), this.allMarked);
    this.reselect(before.selectedIds, selectedIds);
    if (refocus) focusNeighbour(refocus.rows, focused!, refocus.act, new Set(this.rows.values()));
    return true;
  }

  /**
   * Any other list, as after a sort, a tab or a new scan: the rows of models still shown stay their own and are
   * moved into place, the others go, and the new models get new rows. Focus held by a row that stays goes with it.
   */
  private showList(models: readonly TableRow[], selectedIds: ReadonlySet<string>) {
    const next = new Map<string, ModelRow>();
    const order: ModelRow[] = [];
    for (const m of models) {
      if (next.has(m.id)) continue;
      const isSelected = selectedIds.has(m.id);
      let row = this.rows.get(m.id) ?? this.spare.get(m);
      if (row && !row.shows(m)) row = undefined;
      if (row) {
        row.update(m, isSelected, this.allMarked);
      } else {
        row = new ModelRow(m, isSelected, this.allMarked);
        this.byTr.set(row.tr, row);
      }
      next.set(m.id, row);
      order.push(row);
    }
    const kept = new Set(order);
    let refocus: (() => void) | null = null;
    const before = [...this.rows.values()];
    for (const [id, row] of this.rows) {
      const act = row.heldFocus();
      if (next.get(id) === row) {
        // A focused control that is moved loses focus: it takes it back once in place.
        const control = act && row.control(act);
        if (control && document.activeElement === control) refocus ??= () => control.focus();
        continue;
      }
      if (act) refocus ??= () => focusNeighbour(before, row, act, kept);
      row.tr.remove();
      this.spare.set(row.model, row);
    }
    this.rows = next;

    // Each block takes its share of the list. Rows already in place stay; the others are moved or added before the
    // first row out of place. A row left behind a block's share belongs to a later block and moves there in its
    // turn, so the blocks past the last share end up empty.
    const needed = Math.ceil(order.length / ROWS_PER_BLOCK);
    for (let i = 0; i < needed; i++) {
      const block = this.blocks[i] ?? this.addBlock();
      const body = block.body;
      let cursor = body.firstChild;
      let tail: DocumentFragment | null = null;
      for (const row of order.slice(i * ROWS_PER_BLOCK, (i + 1) * ROWS_PER_BLOCK)) {
        if (row.tr === cursor) cursor = cursor.nextSibling;
        else if (cursor) body.insertBefore(row.tr, cursor);
        else (tail ??= document.createDocumentFragment()).append(row.tr);
      }
      if (tail) body.append(tail);
    }
    for (const block of this.blocks.splice(needed)) block.box.remove();
    for (const block of this.blocks) block.fit();
    refocus?.();
  }

  /** Called when the table goes away with its rows: focus held by a row goes to the top of the table. */
  release() {
    if ([...this.rows.values()].some((r) => r.heldFocus())) focusTableStart();
  }

  /** The row and action of a click or key on one of the rows' controls, if it was on one. */
  target(node: EventTarget | null): { row: ModelRow; act: RowAction } | null {
    const control = node instanceof Element ? node.closest<HTMLElement>('[data-act]') : null;
    const tr = control?.closest('tr');
    const row = tr ? this.byTr.get(tr) : undefined;
    if (!control || !row || this.rows.get(row.model.id) !== row) return null;
    return { row, act: control.dataset.act as RowAction };
  }
}
