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

interface BodyProps extends RowActions {
  rows: TableRow[];
  selectedIds: ReadonlySet<string>;
}

/** The table body: its rows are drawn by ModelRows, and one listener on the body works every row's controls. */
function Rows({ rows, selectedIds, ...actions }: BodyProps) {
  const body = useRef<HTMLTableSectionElement>(null);
  const drawn = useRef<ModelRows | null>(null);
  useLayoutEffect(() => {
    drawn.current ??= new ModelRows(body.current!);
    drawn.current.show(rows, selectedIds);
  }, [rows, selectedIds]);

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
    if (call && e.detail <= 1) row.run(call);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const hit = drawn.current?.target(e.target);
    if (hit?.act === 'toggle') onSpace(() => actions.onToggle(hit.row.model.id))(e);
  };
  return <tbody ref={body} onClick={onClick} onKeyDown={onKeyDown} />;
}

interface Props extends RowActions {
  models: TableRow[];
  selectedIds: ReadonlySet<string>;
  isScanning: boolean;
  sortField: SortField;
  sortDir: SortDir;
  onToggleAll: (ids: string[]) => void;
  onSort: (field: SortField) => void;
}

function Placeholder({ line, hint }: { line: string; hint: string }) {
  return (
    <div class="table-empty">
      <div>{line}</div>
      <div class="table-empty__hint">{hint}</div>
    </div>
  );
}

export function ModelTable({ models, selectedIds, isScanning, sortField, sortDir, onToggleAll, onSort, ...actions }: Props) {
  if (isScanning) {
    return <Placeholder line="Scanning…" hint="Reading Ollama, LM Studio, HuggingFace and loose files" />;
  }
  if (models.length === 0) {
    return <Placeholder line="No models found" hint="Click Scan to search your machine" />;
  }
  const checked = allSelected(selectedIds, models.length);
  const [checkColumn, ...headerColumns] = tableColumns;
  return (
    <div class="table-wrap">
      <table class="model-table">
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
              return (
                <th
                  key={c.label}
                  class={classes || undefined}
                  style={c.align ? { textAlign: c.align } : undefined}
                  onClick={field ? () => onSort(field) : undefined}
                >
                  <span class="th-inner">
                    {c.label}
                    {field && <SortIcon field={field} sortField={sortField} sortDir={sortDir} />}
                  </span>
                </th>
              );
            })}
          </tr>
        </thead>
        <Rows rows={models} selectedIds={selectedIds} {...actions} />
      </table>
    </div>
  );
}
