// The table's rows, built and kept outside the component tree. A scan can hold thousands of rows: cloning one
// finished row and filling in its texts costs a fraction of creating its ~19 elements one by one, and rows are
// kept by id, so a filter that narrows the list only takes rows out and a sort only moves them.
import { binName, formatRelativeDate, formatSize, revealTooltip, shortenHomePath, sourceLabel, trashCaption } from '../format';
import { displayText } from '../displayText';
import { focusLost, focusTableStart } from '../focus';
import type { DeleteRisk, TableRow } from '../types';

/** What a click on a row's control asks for; the control carries it as `data-act`. */
export type RowAction = 'toggle' | 'show' | 'move' | 'trash' | 'restore' | 'forever';

// The row's buttons are named with the row's model, so that a screen reader tells one row's Trash from the next.
const actionNames: Record<Exclude<RowAction, 'toggle'>, (name: string) => string> = {
  show: (name) => `Show ${name} in Files`,
  move: (name) => `Move ${name} to another drive`,
  trash: (name) => `${trashCaption} ${name}`,
  restore: (name) => `Restore ${name}`,
  forever: (name) => `Delete ${name} forever`,
};

/** The cells of a row, in the order of the table's columns. */
const cellNames = ['check', 'name', 'source', 'size', 'date', 'status', 'actions'] as const;
type CellName = (typeof cellNames)[number];
const cellIndex = Object.fromEntries(cellNames.map((n, i) => [n, i])) as Record<CellName, number>;

function cell(tr: HTMLTableRowElement, name: CellName): HTMLTableCellElement {
  return tr.cells[cellIndex[name]];
}

type Child = Node | string;

function el(tag: string, attrs: Record<string, string>, ...children: Child[]): HTMLElement {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  // An empty text node stays in the clone, ready to be filled through `data`.
  for (const c of children) e.append(typeof c === 'string' ? document.createTextNode(c) : c);
  return e;
}

function button(cls: string, act: RowAction, caption: string, title?: string): HTMLElement {
  return el('button', { type: 'button', class: cls, 'data-act': act, ...(title ? { title } : {}) }, caption);
}

interface Templates {
  scanned: HTMLTableRowElement;
  trashed: HTMLTableRowElement;
  large: HTMLElement;
  quant: HTMLElement;
  dup: HTMLElement;
}

let templates: Templates | null = null;

// A cell's clip costs the browser a layer of its own in every row that has it, and a layer more in every row makes
// every paint of the table slower; so only the cells whose text can be wider than their column clip it. Sizes below
// 1,000 GB fit the Size column, the badges the backend names and "In Trash" fit the Status column, and every
// source's name fits its column.
const widestFittingSize = '999.99 GB'.length;
const fittingRisks: ReadonlySet<string> = new Set(['Safe', 'Risky', 'Unknown']);

function clipped(cls: string, clip: boolean): string {
  return clip ? `${cls} cell-clipped` : cls;
}

function rowTemplate(check: HTMLElement | null, badge: HTMLElement, actions: HTMLElement[]): HTMLTableRowElement {
  const cells: Record<CellName, HTMLElement> = {
    check: el('td', { class: 'col-check' }, ...(check ? [check] : [])),
    name: el(
      'td',
      { class: 'col-name' },
      el(
        'div',
        { class: 'cell-name cell-name__inner' },
        el('div', { class: 'cell-name__top' }, el('span', { class: 'cell-name__text' }, '')),
        el('span', { class: 'cell-name__path' }, ''),
      ),
    ),
    source: el('td', { class: 'col-source cell-source' }, el('span', { class: 'source-dot' }), ''),
    size: el('td', { class: 'col-size cell-size' }, ''),
    date: el('td', { class: 'col-date cell-date' }, ''),
    // "In Recycle Bin" of the Windows web view is wider than the column.
    status: el('td', { class: clipped('col-status', check === null && binName !== 'Trash') }, badge),
    actions: el('td', { class: 'col-actions cell-actions' }, ...actions),
  };
  return el('tr', {}, ...cellNames.map((n) => cells[n])) as HTMLTableRowElement;
}

function getTemplates(): Templates {
  templates ??= {
    scanned: rowTemplate(
      el('div', { class: 'checkbox', role: 'checkbox', tabindex: '0', 'aria-checked': 'false', 'data-act': 'toggle' }),
      el('span', { class: 'badge' }, ''),
      [
        button('action-btn', 'show', 'Show', revealTooltip),
        button('action-btn action-btn--move', 'move', 'Move', 'Move to external drive'),
        button('action-btn action-btn--trash', 'trash', trashCaption, `Move to ${binName}`),
      ],
    ),
    trashed: rowTemplate(null, el('span', { class: 'badge badge--risky' }, `In ${binName}`), [
      button('action-btn action-btn--restore', 'restore', 'Restore'),
      button('action-btn action-btn--trash', 'forever', 'Forever'),
    ]),
    large: el('span', { class: 'badge badge--large' }, '⚠ 10GB+'),
    quant: el('span', { class: 'cell-name__quant' }, ''),
    dup: el('span', { class: 'badge badge--dup' }, 'DUP'),
  };
  return templates;
}

function riskClass(risk: DeleteRisk): string {
  if (risk === 'Safe') return 'badge badge--safe';
  if (risk === 'Risky') return 'badge badge--risky';
  return 'badge badge--unknown';
}

const setText = (node: ChildNode | null, text: string) => {
  const t = node as Text;
  if (t.data !== text) t.data = text;
};

const setClass = (e: HTMLElement, cls: string) => {
  if (e.className !== cls) e.className = cls;
};

// Every field a row shows; a row whose fields all match keeps its elements untouched.
const shownFields = [
  'name',
  'primaryPath',
  'description',
  'isLarge',
  'quantization',
  'isDuplicate',
  'source',
  'sizeBytes',
  'lastModified',
  'deleteRisk',
] as const;

type Shown = Record<(typeof shownFields)[number], unknown>;

function sameShown(a: TableRow, b: TableRow): boolean {
  const [x, y] = [a as unknown as Shown, b as unknown as Shown];
  return shownFields.every((f) => x[f] === y[f]);
}

const dupShown = (m: TableRow) => !m.inTrash && m.isDuplicate;

/** Fills a row's texts and marks; `prev` is the model it showed, whose marks and name need no redrawing. */
function fill(tr: HTMLTableRowElement, m: TableRow, prev: TableRow | null) {
  const t = getTemplates();
  const shownName = displayText(m.name);
  const inner = cell(tr, 'name').firstChild as HTMLElement;
  const top = inner.firstChild as HTMLElement;
  setText(top.firstChild!.firstChild, shownName);
  // The same marks keep their elements: new ones cost the browser a style of their own, in every row of a sort.
  const sameMarks =
    prev !== null &&
    prev.isLarge === m.isLarge &&
    Boolean(prev.quantization) === Boolean(m.quantization) &&
    dupShown(prev) === dupShown(m);
  if (sameMarks) {
    if (m.quantization) setText(top.childNodes[m.isLarge ? 2 : 1].firstChild, m.quantization);
  } else {
    while (top.childNodes.length > 1) top.lastChild!.remove();
    if (m.isLarge) top.append(t.large.cloneNode(true));
    if (m.quantization) {
      const q = t.quant.cloneNode(true);
      (q.firstChild as Text).data = m.quantization;
      top.append(q);
    }
    if (dupShown(m)) top.append(t.dup.cloneNode(true));
  }
  const line = inner.lastChild as HTMLElement;
  setClass(line, m.description ? 'cell-name__desc' : 'cell-name__path');
  setText(line.firstChild, displayText(shortenHomePath(m.description || m.primaryPath)));
  const source = cell(tr, 'source');
  setClass(source.firstChild as HTMLElement, `source-dot source-dot--${m.source}`);
  setText(source.lastChild, sourceLabel(m.source));
  const size = formatSize(m.sizeBytes);
  const sizeCell = cell(tr, 'size');
  setText(sizeCell.firstChild, size);
  setClass(sizeCell, clipped('col-size cell-size', size.length > widestFittingSize));
  setText(cell(tr, 'date').firstChild, formatRelativeDate(m.lastModified));
  if (!m.inTrash) {
    const status = cell(tr, 'status');
    const badge = status.firstChild as HTMLElement;
    setClass(badge, riskClass(m.deleteRisk));
    setText(badge.firstChild, m.deleteRisk);
    setClass(status, clipped('col-status', !fittingRisks.has(m.deleteRisk)));
  }
  if (prev !== null && prev.name === m.name) return;
  if (!m.inTrash) (cell(tr, 'check').firstChild as HTMLElement).setAttribute('aria-label', `Select ${shownName}`);
  for (const b of cell(tr, 'actions').children as HTMLCollectionOf<HTMLElement>) {
    b.setAttribute('aria-label', actionNames[b.dataset.act as Exclude<RowAction, 'toggle'>](shownName));
  }
}

/** One drawn row: its element, the row it shows, whether it is selected, and whether its own call runs. */
export class ModelRow {
  readonly tr: HTMLTableRowElement;
  busy = false;
  /** The control that had focus when the row's running call started. */
  focusedAct: RowAction | null = null;

  /** Whether the row's own classes show its selection; while the body marks every row, a scanned row's do not. */
  private marked = false;

  /** Whether the row's model is selected; its box says so whether or not its classes show it. */
  isSelected = false;

  constructor(
    public model: TableRow,
    isSelected: boolean,
    byBody: boolean,
  ) {
    const t = getTemplates();
    this.tr = (model.inTrash ? t.trashed : t.scanned).cloneNode(true) as HTMLTableRowElement;
    this.box = cell(this.tr, 'check').firstChild as HTMLElement | null;
    fill(this.tr, model, null);
    if (model.inTrash) this.tr.className = 'row--in-trash';
    this.select(isSelected, byBody);
  }

  private readonly box: HTMLElement | null;

  update(model: TableRow, isSelected: boolean, byBody: boolean) {
    if (model !== this.model && !sameShown(this.model, model)) fill(this.tr, model, this.model);
    this.model = model;
    this.select(isSelected, byBody);
  }

  /** `byBody`: the table body draws the selection of every row at once (see ModelRows). */
  select(isSelected: boolean, byBody: boolean) {
    const marked = isSelected && !(byBody && this.box);
    if (isSelected === this.isSelected && marked === this.marked) return;
    if (isSelected !== this.isSelected) {
      this.isSelected = isSelected;
      // The reflected property: thousands of them at once cost a third less than setAttribute.
      if (this.box) this.box.ariaChecked = String(isSelected);
    }
    this.showMarks(marked);
  }

  private showMarks(marked: boolean) {
    if (marked === this.marked) return;
    this.marked = marked;
    // A trashed entry has no box of its own, but "Select all" marks its row too.
    const trashed = this.model.inTrash ? 'row--in-trash' : '';
    this.tr.className = marked ? `row--selected ${trashed}`.trim() : trashed;
    if (this.box) this.box.className = marked ? 'checkbox checkbox--checked' : 'checkbox';
  }

  /** Whether the row has a box of its own: a scanned model's row does, a Trash entry's does not. */
  get hasBox(): boolean {
    return this.box !== null;
  }

  /** The row's control for an action, if the row has one. */
  control(act: RowAction): HTMLElement | null {
    return this.tr.querySelector<HTMLElement>(`[data-act="${act}"]`);
  }

  /**
   * Runs the row's call with its buttons disabled until it ends; a row whose call still runs runs nothing.
   * Disabling the focused button drops focus, so it goes back to that button when the row is still there.
   */
  run(call: () => Promise<void>, act: RowAction) {
    if (this.busy) return;
    const control = this.control(act);
    this.focusedAct = control !== null && document.activeElement === control ? act : null;
    this.showBusy(true);
    call().finally(() => {
      this.showBusy(false);
      if (this.focusedAct && this.tr.isConnected && (focusLost() || document.activeElement === control)) control?.focus();
      this.focusedAct = null;
    });
  }

  /** The action of the control that holds focus, or whose call started from it. */
  heldFocus(): RowAction | null {
    const active = document.activeElement;
    const held = active && this.tr.contains(active) ? active.closest<HTMLElement>('[data-act]') : null;
    return (held?.dataset.act as RowAction | undefined) ?? this.focusedAct;
  }

  private showBusy(busy: boolean) {
    this.busy = busy;
    for (const b of cell(this.tr, 'actions').children) (b as HTMLButtonElement).disabled = busy;
  }
}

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
 * Rows per table body. The browser works out the style of a changed row by visiting every row beside it in its body,
 * so one body of thousands of rows makes each click cost thousands of visits; bodies of this size keep it to a few
 * hundred.
 */
const ROWS_PER_BODY = 100;

/** The rows of a table, kept by id in the order and state of the last list handed to `show`. */
export class ModelRows {
  private rows = new Map<string, ModelRow>();
  /** The table's bodies after its header, each holding the next ROWS_PER_BODY rows of the list as last drawn. */
  private bodies: HTMLTableSectionElement[] = [];
  private byTr = new WeakMap<Element, ModelRow>();
  /** The list and selection last drawn, and how many scanned rows the list starts with (scannedCount). */
  private shown: { models: readonly TableRow[]; selectedIds: ReadonlySet<string>; scanned: number } | null = null;
  /**
   * Whether the body draws the selection of all its rows at once: their colour as one shade under them, their ticked
   * boxes as one layer over the box column. A select all then restyles a few elements instead of two in every row.
   * Entered only from a table with no row marked by itself, so that it never costs more than it saves; left as soon
   * as one row is not selected.
   */
  private byBody = false;
  private marks: HTMLElement | null = null;
  private marksHolder: HTMLElement | null = null;
  /** The marks' place and size, as last set. */
  private marksFit = '';

  constructor(private table: HTMLTableElement) {}

  show(models: readonly TableRow[], selectedIds: ReadonlySet<string>) {
    const before = this.shown;
    const scanned = before?.models === models ? before.scanned : scannedCount(models);
    this.shown = { models, selectedIds, scanned };
    const wasByBody = this.byBody;
    this.byBody = this.wantsBody(models, selectedIds, scanned);
    // The same list with another selection, as after a click on one box: only the rows whose state changed are
    // visited, not the thousands around them.
    if (before?.models === models) this.reselect(before.selectedIds, selectedIds);
    else if (!before || !this.narrow(before, models, selectedIds)) this.showList(models, selectedIds);
    // Entering the body's marks changes no row's own, as no row with a box was selected before (wantsBody); on
    // leaving them, the rows still selected take their own.
    if (wasByBody && !this.byBody && selectedIds.size > 0) {
      for (const row of this.rows.values()) row.select(selectedIds.has(row.model.id), false);
    }
    this.showBody(models, scanned);
  }

  private wantsBody(models: readonly TableRow[], selectedIds: ReadonlySet<string>, scanned: number): boolean {
    if (scanned <= 0 || selectedIds.size < scanned) return false;
    for (let i = 0; i < scanned; i++) if (!selectedIds.has(models[i].id)) return false;
    if (this.byBody) return true;
    for (const row of this.rows.values()) if (row.isSelected && row.hasBox) return false;
    return true;
  }

  /**
   * The body's own marks: its class, and the shade and ticks laid under and over its scanned rows. They hang from an
   * empty caption below the table, put in with the first rows and never moved, and are sized with each new list,
   * whose drawing lays the table out anyway: put in, moved or sized on their own, they would make the browser lay
   * out the whole table again. A select all then only shows them, by a class.
   */
  private showBody(models: readonly TableRow[], scanned: number) {
    const cls = this.byBody ? 'rows--all-selected' : '';
    for (const body of this.bodies) if (body.className !== cls) body.className = cls;
    this.marks ??= this.putMarks();
    if (scanned >= 0) {
      // The caption lies below the last row: the marks rise from above the Trash entries over the scanned rows.
      const rows = (n: number) => `calc(var(--row-height) * ${n})`;
      const fit = `bottom: ${rows(models.length - scanned)}; height: ${rows(scanned)}`;
      if (this.marksFit !== fit) this.marks.style.cssText = this.marksFit = fit;
    }
    this.marks.classList.toggle('body-marks--shown', this.byBody);
  }

  private putMarks(): HTMLElement {
    const marks = el(
      'div',
      { class: 'body-marks' },
      el('div', { class: 'body-marks__shade' }),
      el('div', { class: 'body-marks__ticks' }),
    );
    this.marksHolder = el('caption', { class: 'body-marks-holder', 'aria-hidden': 'true' }, marks);
    this.table.append(this.marksHolder);
    return marks;
  }

  /** A new empty body after the last one, before the marks; showBody gives it the bodies' class. */
  private addBody(): HTMLTableSectionElement {
    const body = document.createElement('tbody');
    this.table.insertBefore(body, this.marksHolder);
    this.bodies.push(body);
    return body;
  }

  /** Marks and unmarks the drawn rows whose selection changed. */
  private reselect(was: ReadonlySet<string>, selectedIds: ReadonlySet<string>) {
    for (const id of was) if (!selectedIds.has(id)) this.rows.get(id)?.select(false, this.byBody);
    for (const id of selectedIds) if (!was.has(id)) this.rows.get(id)?.select(true, this.byBody);
  }

  /**
   * Fewer of the same rows in the same order, as after a trash or a keystroke in the filter: the rows that went are
   * taken out, and only the rows whose model or selection changed are visited.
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
      } else if (m !== undefined && m.id === was.id && Boolean(m.inTrash) === Boolean(was.inTrash)) {
        changed.push([this.rows.get(m.id)!, m]);
        j++;
      } else {
        gone.push(this.rows.get(was.id)!);
      }
    }
    if (j !== models.length) return false;

    // A row that held focus hands it on; taken out, it no longer holds it.
    const focused = gone.find((r) => r.heldFocus());
    const refocus = focused && { act: focused.heldFocus()!, rows: [...this.rows.values()] };
    for (const row of gone) {
      row.tr.remove();
      this.rows.delete(row.model.id);
    }
    for (const [row, m] of changed) row.update(m, selectedIds.has(m.id), this.byBody);
    this.reselect(before.selectedIds, selectedIds);
    if (refocus) focusNeighbour(refocus.rows, focused!, refocus.act, new Set(this.rows.values()));
    return true;
  }

  private showList(models: readonly TableRow[], selectedIds: ReadonlySet<string>) {
    if (this.reorder(models, selectedIds)) return;
    const next = new Map<string, ModelRow>();
    const order: ModelRow[] = [];
    for (const m of models) {
      if (next.has(m.id)) continue;
      const isSelected = selectedIds.has(m.id);
      let row = this.rows.get(m.id);
      if (row && Boolean(row.model.inTrash) !== Boolean(m.inTrash)) row = undefined;
      if (row) {
        row.update(m, isSelected, this.byBody);
      } else {
        row = new ModelRow(m, isSelected, this.byBody);
        this.byTr.set(row.tr, row);
      }
      next.set(m.id, row);
      order.push(row);
    }
    const kept = new Set(order);
    let refocus: (() => void) | null = null;
    const before = [...this.rows.values()];
    for (const [id, row] of this.rows) {
      if (next.get(id) === row) continue;
      const act = row.heldFocus();
      if (act) refocus ??= () => focusNeighbour(before, row, act, kept);
      row.tr.remove();
    }
    this.rows = next;

    // Each body takes its share of the list. Rows already in place stay; the others are moved or added before the
    // first row out of place. A row left behind a body's share belongs to a later body and moves there in its turn,
    // so the bodies past the last share end up empty.
    const needed = Math.ceil(order.length / ROWS_PER_BODY);
    for (let i = 0; i < needed; i++) {
      const body = this.bodies[i] ?? this.addBody();
      let cursor = body.firstChild;
      let tail: DocumentFragment | null = null;
      for (const row of order.slice(i * ROWS_PER_BODY, (i + 1) * ROWS_PER_BODY)) {
        if (row.tr === cursor) cursor = cursor.nextSibling;
        else if (cursor) body.insertBefore(row.tr, cursor);
        else (tail ??= document.createDocumentFragment()).append(row.tr);
      }
      if (tail) body.append(tail);
    }
    for (const body of this.bodies.splice(needed)) body.remove();
    refocus?.();
  }

  /**
   * The same rows in another order, as after a sort: each drawn row stays where it is and shows the model now due
   * there. A row moved in the document is styled and laid out from nothing, and a sort moves nearly all of them;
   * new texts in place cost a fraction of that. Only a row of the same kind (a scanned model or a Trash entry) can
   * show another model, and while a row's own call runs the row must stay its own: the rows are then moved instead.
   */
  private reorder(models: readonly TableRow[], selectedIds: ReadonlySet<string>): boolean {
    const drawn = [...this.rows.values()];
    if (models.length !== drawn.length || drawn.some((r) => r.busy)) return false;
    if (new Set(models.map((m) => m.id)).size !== models.length || !models.every((m) => this.rows.has(m.id))) {
      return false;
    }
    if (models.some((m, i) => Boolean(m.inTrash) !== Boolean(drawn[i].model.inTrash))) return false;
    const focused = drawn.find((r) => r.heldFocus());
    const focus = focused && { id: focused.model.id, act: focused.heldFocus()! };
    this.rows = new Map(models.map((m, i) => [m.id, drawn[i]]));
    models.forEach((m, i) => drawn[i].update(m, selectedIds.has(m.id), this.byBody));
    // Focus follows its model to the row that now shows it.
    const control = focus && this.rows.get(focus.id)!.control(focus.act);
    if (control && document.activeElement !== control) control.focus();
    return true;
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
