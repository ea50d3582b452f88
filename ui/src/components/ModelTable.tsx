import { useLayoutEffect, useRef } from 'preact/hooks';
import { invoke } from '../invoke';
import { allSelected } from '../model';
import type { ScannedRow, SortDir, SortField, TableRow } from '../types';
import { onSpace } from './keys';
import type { RowAction } from './ModelRow';
import { ModelRows } from './ModelRows';
import { SortIcon } from './SortIcon';

export interface RowActions {
  onToggle: (id: string) => void;
  onDelete: (row: ScannedRow) => Promise<void>;
  onMove: (row: ScannedRow) => Promise<void>;
  onRestore: (trashEntryId: string) => Promise<void>;
  onDeleteForever: (trashEntryId: string) => Promise<void>;
}

export const tableColumns: ReadonlyArray<{ field?: SortField; label: string; cls?: string; align?: 'right' }> = [
  { label: '', cls: 'col-check' },
  { field: 'name', label: 'Name' },
  { field: 'source', label: 'Source', cls: 'col-source' },
  { field: 'sizeBytes', label: 'Size', cls: 'col-size', align: 'right' },
  { field: 'lastModified', label: 'Modified', cls: 'col-date' },
  { label: 'Status', cls: 'col-status' },
  { label: 'Actions', cls: 'col-actions' },
];

function reveal(path: string): Promise<void> {
  return invoke('reveal_in_finder', { path }).then(
    () => {},
    (e) => console.error('reveal_in_finder failed:', e),
  );
}

/** The call a row's button makes, or null for an action that row does not have. */
function rowCall(model: TableRow, act: RowAction, actions: RowActions): (() => Promise<void>) | null {
  if (model.inTrash) {
    if (act === 'restore') return () => actions.onRestore(model.trashEntryId);
    if (act === 'forever') return () => actions.onDeleteForever(model.trashEntryId);
    return null;
  }
  if (act === 'show') return () => reveal(model.primaryPath);
  if (act === 'move') return () => actions.onMove(model);
  if (act === 'trash') return () => actions.onDelete(model);
  return null;
}

const columnClasses = tableColumns.map((c) => c.cls);

/**
 * The table's rows, drawn by ModelRows into blocks of their own below the header, and one pair of listeners on the
 * blocks' holder that works every row's controls.
 */
function useRows(
  host: { current: HTMLDivElement | null },
  rows: TableRow[],
  selectedIds: ReadonlySet<string>,
  actions: RowActions,
) {
  const drawn = useRef<ModelRows | null>(null);
  useLayoutEffect(() => {
    drawn.current ??= new ModelRows(host.current!, columnClasses);
    drawn.current.show(rows, selectedIds);
  }, [host, rows, selectedIds]);
  useLayoutEffect(() => () => drawn.current?.release(), []);

  const onClick = (e: MouseEvent) => {
    const hit = drawn.current?.target(e.target);
    if (!hit) return;
    const { row, act } = hit;
    if (act === 'toggle') {
      actions.onToggle(row.model.id);
      return;
    }
    // The second click of a double click is dropped: by the time it lands the row may have gone and the next
    // row's button slid under the pointer. A row's buttons wait for that row's own call.
    const call = rowCall(row.model, act, actions);
    if (call && e.detail <= 1) row.run(call, act);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const hit = drawn.current?.target(e.target);
    if (hit?.act === 'toggle') onSpace(() => actions.onToggle(hit.row.model.id))(e);
  };
  return { onClick, onKeyDown };
}

interface Props extends RowActions {
  models: TableRow[];
  selectedIds: ReadonlySet<string>;
  isScanning: boolean;
  /** Whether the selection footer lies over the bottom of the table. */
  underFooter: boolean;
  sortField: SortField;
  sortDir: SortDir;
  /** The last scan's failure, shown whole above the rows. */
  scanError: string | null;
  onToggleAll: (ids: string[]) => void;
  onSort: (field: SortField) => void;
  onScanAgain: () => void;
}

function Placeholder({ line, hint }: { line: string; hint: string }) {
  return (
    <div class="table-empty">
      <div>{line}</div>
      <div class="table-empty__hint">{hint}</div>
    </div>
  );
}

function ScanFailure({ error, onScanAgain }: { error: string; onScanAgain: () => void }) {
  return (
    <div class="scan-failed" role="alert">
      <div class="scan-failed__text">Scan failed: {error}</div>
      <button type="button" class="scan-failed__again" onClick={onScanAgain}>
        Scan again
      </button>
    </div>
  );
}

/** Whether the rows show, rather than a placeholder. */
export function showsRows(isScanning: boolean, models: readonly TableRow[]): boolean {
  return !isScanning && models.length > 0;
}

export function ModelTable({ scanError, onScanAgain, ...props }: Props) {
  if (props.isScanning) {
    return <Placeholder line="Scanning…" hint="Reading Ollama, LM Studio, HuggingFace and loose files" />;
  }
  const failure = scanError !== null && <ScanFailure error={scanError} onScanAgain={onScanAgain} />;
  if (!showsRows(props.isScanning, props.models)) {
    return failure || <Placeholder line="No models found" hint="Click Scan to search your machine" />;
  }
  return (
    <>
      {failure}
      <Table {...props} />
    </>
  );
}

const ariaSort = { asc: 'ascending', desc: 'descending' } as const;

/**
 * The sorted column's button says the order in its name, as the header cell's aria-sort does, since a reader on the
 * button does not read the cell's. A name that changes comes with a new button (a reader keeps the names it has
 * read), so focus on the old one goes to the new one.
 */
function useSortFocus(sortField: SortField, sortDir: SortDir, head: { current: HTMLTableElement | null }) {
  const refocusRef = useRef<SortField | null>(null);
  useLayoutEffect(() => {
    const field = refocusRef.current;
    refocusRef.current = null;
    if (field) head.current?.querySelector<HTMLElement>(`th[data-field="${field}"] button`)?.focus();
  }, [sortField, sortDir, head]);
  return (field: SortField, th: HTMLElement) => {
    if (th.contains(document.activeElement)) refocusRef.current = field;
  };
}

function Table({
  models,
  selectedIds,
  sortField,
  sortDir,
  underFooter,
  onToggleAll,
  onSort,
  ...actions
}: Omit<Props, 'scanError' | 'onScanAgain'>) {
  const checked = allSelected(selectedIds, models.length);
  const [checkColumn, ...headerColumns] = tableColumns;
  const head = useRef<HTMLTableElement>(null);
  const host = useRef<HTMLDivElement>(null);
  const rowEvents = useRows(host, models, selectedIds, actions);
  const keepFocus = useSortFocus(sortField, sortDir, head);
  return (
    // The class sits on the scrolling box itself: set on the page around it, the browser would look through every
    // row for the box it styles. The header is a table of its own that stays at the top; the rows' blocks follow.
    <div class={underFooter ? 'table-wrap table-wrap--under-footer' : 'table-wrap'}>
      <table class="model-table model-table--head" ref={head}>
        <colgroup>
          {tableColumns.map((c) => (
            <col key={c.label} class={c.cls} />
          ))}
        </colgroup>
        <thead>
          <tr>
            <th class={checkColumn.cls}>
              <div
                class={checked ? 'checkbox checkbox--checked' : 'checkbox'}
                role="checkbox"
                tabIndex={0}
                aria-checked={checked}
                aria-label="Select all"
                onClick={() => onToggleAll(models.map((m) => m.id))}
                onKeyDown={onSpace(() => onToggleAll(models.map((m) => m.id)))}
              />
            </th>
            {headerColumns.map((c) => {
              const field = c.field;
              const classes = [c.cls, field && 'th-sortable', field && field === sortField && 'th-sorted']
                .filter(Boolean)
                .join(' ');
              const style = c.align ? { textAlign: c.align } : undefined;
              if (!field) {
                return (
                  <th key={c.label} class={classes || undefined} style={style}>
                    <span class="th-inner">{c.label}</span>
                  </th>
                );
              }
              const sorted = field === sortField ? ariaSort[sortDir] : undefined;
              // The whole cell sorts on a click; the button inside it takes focus, and its clicks (also from Enter
              // and Space) reach the cell.
              return (
                <th
                  key={c.label}
                  class={classes}
                  style={style}
                  data-field={field}
                  aria-sort={sorted}
                  onClick={(e) => {
                    keepFocus(field, e.currentTarget);
                    onSort(field);
                  }}
                >
                  <button
                    key={sorted ?? 'none'}
                    type="button"
                    class="th-inner th-sort-btn"
                    aria-label={sorted && `${c.label}, sorted ${sorted}`}
                  >
                    {c.label}
                    <SortIcon field={field} sortField={sortField} sortDir={sortDir} />
                  </button>
                </th>
              );
            })}
          </tr>
        </thead>
      </table>
      <div class="model-rows" ref={host} {...rowEvents} />
      <div class={underFooter ? 'table-wrap__end table-wrap__end--under-footer' : 'table-wrap__end'} />
    </div>
  );
}
