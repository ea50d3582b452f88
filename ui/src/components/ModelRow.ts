// The table's rows, built and kept outside the component tree. A scan can hold thousands of rows: the markup of
// all new rows is parsed in one go, as the browser parses a page, instead of creating some 19 elements per row
// one call at a time; and rows are kept by id, so a filter that narrows the list only takes rows out and a sort
// only moves them.
import { binName, formatRelativeDate, formatSize, revealTooltip, shortenHomePath, sourceLabel, trashCaption } from '../format';
import { displayText } from '../displayText';
import type { TableRow } from '../types';

/** What a click on a row's control asks for; the control carries it as `data-act`. */
export type RowAction = 'toggle' | 'show' | 'move' | 'trash' | 'restore' | 'forever';

const entities: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Text as markup that reads as that text, in element content and in a quoted attribute alike. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => entities[c]);
}

function riskClass(risk: string): string {
  if (risk === 'Safe') return 'badge badge--safe';
  if (risk === 'Risky') return 'badge badge--risky';
  return 'badge badge--unknown';
}

function rowClass(m: TableRow, isSelected: boolean): string {
  // A trashed entry has no box of its own, but "Select all" marks its row too.
  return [isSelected && 'row--selected', m.inTrash && 'row--in-trash'].filter(Boolean).join(' ');
}

const button = (cls: string, act: RowAction, caption: string, title?: string) =>
  `<button type="button" class="${cls}" data-act="${act}"${title ? ` title="${escapeHtml(title)}"` : ''}>${escapeHtml(caption)}</button>`;

const scannedActions =
  button('action-btn', 'show', 'Show', revealTooltip) +
  button('action-btn action-btn--move', 'move', 'Move', 'Move to external drive') +
  button('action-btn action-btn--trash', 'trash', trashCaption, `Move to ${binName}`);
const trashedActions =
  button('action-btn action-btn--restore', 'restore', 'Restore') + button('action-btn action-btn--trash', 'forever', 'Forever');
const trashedBadge = `<span class="badge badge--risky">${escapeHtml(`In ${binName}`)}</span>`;

/** The markup of one row. Every text from the row is escaped; names and paths show their hidden characters. */
function rowHtml(m: TableRow, isSelected: boolean): string {
  const name = escapeHtml(displayText(m.name));
  const classes = rowClass(m, isSelected);
  const check = m.inTrash
    ? ''
    : `<div class="${isSelected ? 'checkbox checkbox--checked' : 'checkbox'}" role="checkbox" tabindex="0" aria-checked="${isSelected}" aria-label="Select ${name}" data-act="toggle"></div>`;
  let tags = '';
  if (m.isLarge) tags += '<span class="badge badge--large">⚠ 10GB+</span>';
  if (m.quantization) tags += `<span class="cell-name__quant">${escapeHtml(m.quantization)}</span>`;
  if (!m.inTrash && m.isDuplicate) tags += '<span class="badge badge--dup">DUP</span>';
  const line = m.description
    ? `<span class="cell-name__desc">${escapeHtml(displayText(shortenHomePath(m.description)))}</span>`
    : `<span class="cell-name__path">${escapeHtml(displayText(shortenHomePath(m.primaryPath)))}</span>`;
  const status = m.inTrash ? trashedBadge : `<span class="${riskClass(m.deleteRisk)}">${escapeHtml(m.deleteRisk)}</span>`;
  return (
    `<tr${classes ? ` class="${classes}"` : ''}><td class="col-check">${check}</td>` +
    `<td><div class="cell-name cell-name__inner"><div class="cell-name__top"><span class="cell-name__text">${name}</span>${tags}</div>${line}</div></td>` +
    `<td class="col-source cell-source"><span class="source-dot source-dot--${escapeHtml(m.source)}"></span>${escapeHtml(sourceLabel(m.source))}</td>` +
    `<td class="col-size cell-size">${formatSize(m.sizeBytes)}</td>` +
    `<td class="col-date cell-date">${escapeHtml(formatRelativeDate(m.lastModified))}</td>` +
    `<td class="col-status">${status}</td>` +
    `<td class="col-actions cell-actions">${m.inTrash ? trashedActions : scannedActions}</td></tr>`
  );
}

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

function sameShown(a: TableRow, b: TableRow): boolean {
  return shownFields.every((f) => (a as unknown as Record<string, unknown>)[f] === (b as unknown as Record<string, unknown>)[f]);
}

/** One drawn row: the row it shows, whether it is selected, whether its own call runs, and its element. */
export class ModelRow {
  tr: HTMLTableRowElement | null = null;
  busy = false;

  constructor(
    public model: TableRow,
    public isSelected: boolean,
  ) {}

  html(): string {
    return rowHtml(this.model, this.isSelected);
  }

  /** Takes the newest row; false when what it shows changed and the row must be drawn anew. */
  update(model: TableRow, isSelected: boolean): boolean {
    const same = model === this.model || sameShown(this.model, model);
    this.model = model;
    if (!same) {
      this.isSelected = isSelected;
      return false;
    }
    if (isSelected !== this.isSelected) {
      this.isSelected = isSelected;
      this.tr!.className = rowClass(model, isSelected);
      const box = this.tr!.cells[0].firstElementChild;
      if (box) {
        box.className = isSelected ? 'checkbox checkbox--checked' : 'checkbox';
        box.setAttribute('aria-checked', String(isSelected));
      }
    }
    return true;
  }

  /** Runs the row's call with its buttons disabled until it ends; a row whose call still runs runs nothing. */
  run(call: () => Promise<void>) {
    if (this.busy) return;
    this.showBusy(true);
    call().finally(() => this.showBusy(false));
  }

  showBusy(busy: boolean) {
    this.busy = busy;
    for (const b of this.tr!.cells[6].children) (b as HTMLButtonElement).disabled = busy;
  }
}

/** The rows of one table body, kept by id in the order and state of the last list handed to `show`. */
export class ModelRows {
  private rows = new Map<string, ModelRow>();
  private byTr = new WeakMap<Element, ModelRow>();
  private parser = document.createElement('template');

  constructor(private body: HTMLTableSectionElement) {}

  show(models: readonly TableRow[], selectedIds: ReadonlySet<string>) {
    const next = new Map<string, ModelRow>();
    const order: ModelRow[] = [];
    const drawn: ModelRow[] = [];
    const stale: HTMLTableRowElement[] = [];
    for (const m of models) {
      if (next.has(m.id)) continue;
      const isSelected = selectedIds.has(m.id);
      let row = this.rows.get(m.id);
      if (row && Boolean(row.model.inTrash) !== Boolean(m.inTrash)) row = undefined;
      if (!row) {
        row = new ModelRow(m, isSelected);
        drawn.push(row);
      } else if (!row.update(m, isSelected)) {
        stale.push(row.tr!);
        drawn.push(row);
      }
      next.set(m.id, row);
      order.push(row);
    }
    for (const [id, row] of this.rows) if (next.get(id) !== row) row.tr!.remove();
    for (const tr of stale) tr.remove();
    this.rows = next;

    const parsed = this.parse(drawn);
    if (this.body.firstChild === null && drawn.length === order.length) {
      this.body.append(parsed);
      return;
    }
    // Rows already in place stay; the others are moved or added before the first row out of place.
    let cursor = this.body.firstChild;
    let tail: DocumentFragment | null = null;
    for (const row of order) {
      const tr = row.tr!;
      if (tr === cursor) cursor = cursor.nextSibling;
      else if (cursor) this.body.insertBefore(tr, cursor);
      else (tail ??= document.createDocumentFragment()).append(tr);
    }
    if (tail) this.body.append(tail);
  }

  /** Parses the rows' markup at once and hands each row its element; the elements stay in the returned fragment. */
  private parse(rows: ModelRow[]): DocumentFragment {
    if (rows.length === 0) return document.createDocumentFragment();
    this.parser.innerHTML = rows.map((row) => row.html()).join('');
    const parsed = this.parser.content;
    const trs = parsed.children;
    for (let i = 0; i < rows.length; i++) {
      const row = rows[i];
      row.tr = trs[i] as HTMLTableRowElement;
      this.byTr.set(row.tr, row);
      if (row.busy) row.showBusy(true);
    }
    return parsed;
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
