import { useLayoutEffect, useRef } from 'preact/hooks';
import { invoke } from '../invoke';
import { allSelected } from '../model';
import type { ScannedRow, SortDir, SortField, TableRow } from '../types';
import { onSpace } from './keys';
import { ModelRows, type RowAction } from './ModelRow';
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

/**
 * The table's rows, drawn by ModelRows into bodies of their own after the header, and one pair of listeners on the
 * table that works every row's controls (the header's controls have listeners of their own).
 */
function useRows(
  table: { current: HTMLTableElement | null },
  rows: TableRow[],
  selectedIds: ReadonlySet<string>,
  actions: RowActions,
) {
  const drawn = useRef<ModelRows | null>(null);
  useLayoutEffect(() => {
    drawn.current ??= new ModelRows(table.current!);
    drawn.current.show(rows, selectedIds);
  }, [table, rows, selectedIds]);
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
  const table = useRef<HTMLTableElement>(null);
  const rowEvents = useRows(table, models, selectedIds, actions);
  return (
    // The class sits on the scrolling box itself: set on the page around it, the browser would look through every
    // row for the box it styles.
    <div class={underFooter ? 'table-wrap table-wrap--under-footer' : 'table-wrap'}>
      <table class="model-table" ref={table} {...rowEvents}>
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
              // The whole cell sorts on a click; the button inside it takes focus, and its clicks (also from Enter
              // and Space) reach the cell.
              return (
                <th
                  key={c.label}
                  class={classes}
                  style={style}
                  aria-sort={field === sortField ? ariaSort[sortDir] : undefined}
                  onClick={() => onSort(field)}
                >
                  <button type="button" class="th-inner th-sort-btn">
                    {c.label}
                    <SortIcon field={field} sortField={sortField} sortDir={sortDir} />
                  </button>
                </th>
              );
            })}
          </tr>
        </thead>
      </table>
      <div class={underFooter ? 'table-wrap__end table-wrap__end--under-footer' : 'table-wrap__end'} />
    </div>
  );
}
