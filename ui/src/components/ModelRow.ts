// One row of the table, built and kept outside the component tree. A scan can hold thousands of rows: cloning one
// finished row and filling in its texts costs a fraction of creating its ~17 elements one by one. A row belongs to
// one model for its whole life: its controls are named with the model's name, and a screen reader keeps the names it
// has read, so a row never shows another model (ModelRows moves rows instead).
import { binName, formatRelativeDate, formatSize, revealTooltip, shortenHomePath, sourceLabel, trashCaption } from '../format';
import { displayText } from '../displayText';
import { focusLost } from '../focus';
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

export function el(tag: string, attrs: Record<string, string>, ...children: Child[]): HTMLElement {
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
    // The cell holds its two lines itself, with no box around them: every element of a row costs the engine its
    // style and box in every row of the table, drawn or not, each time the row comes into the document.
    name: el(
      'td',
      { class: 'col-name' },
      el('div', { class: 'cell-name__top' }, el('span', { class: 'cell-name__text' }, '')),
      el('span', { class: 'cell-name__path' }, ''),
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

/** Fills a row's texts and marks; `prev` is the row's model as last shown, whose marks need no redrawing. */
function fill(tr: HTMLTableRowElement, m: TableRow, prev: TableRow | null) {
  const t = getTemplates();
  const shownName = displayText(m.name);
  const nameCell = cell(tr, 'name');
  const top = nameCell.firstChild as HTMLElement;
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
  const line = nameCell.lastChild as HTMLElement;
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
  if (prev !== null) return;
  // The names are given once: a later model of the row has the same name (see `ModelRow.shows`).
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

  /** Whether the row can show `model`: the same model (by id and kind) under the same name. */
  shows(model: TableRow): boolean {
    const m = this.model;
    return m.id === model.id && Boolean(m.inTrash) === Boolean(model.inTrash) && m.name === model.name;
  }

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
