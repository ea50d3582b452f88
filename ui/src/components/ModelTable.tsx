import { useLayoutEffect, useRef } from 'preact/hooks';
import { invoke } from '../invoke';
import { allSelected } from '../model';
import type { ScannedRow, SortDir, SortField, TableRow } from '../types';
import { onSpace } from './keys';
import { SortIcon } from './SortIcon';
import { TableRows } from './tableRows';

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

interface BodyProps extends RowActions {
  rows: TableRow[];
  selectedIds: ReadonlySet<string>;
}

/** The table body: its rows are drawn by TableRows, and one listener on the body works every row's controls. */
function Rows({ rows, selectedIds, ...actions }: BodyProps) {
  const body = useRef<HTMLTableSectionElement>(null);
  const drawn = useRef<TableRows | null>(null);
  useLayoutEffect(() => {
    drawn.current ??= new TableRows(body.current!);
    drawn.current.show(rows, selectedIds);
  }, [rows, selectedIds]);

  const onClick = (e: MouseEvent) => {
    const hit = drawn.current?.target(e.target);
    if (!hit) return;
    const { model, act, entry } = hit;
    if (act === 'toggle') {
      actions.onToggle(model.id);
      return;
    }
    // The second click of a double click is dropped: by the time it lands the row may have gone and the next
    // row's button slid under the pointer. A row's buttons wait for that row's own call.
    if (e.detail > 1) return;
    const run = model.inTrash
      ? act === 'restore'
        ? () => actions.onRestore(model.trashEntryId)
        : () => actions.onDeleteForever(model.trashEntryId)
      : act === 'show'
        ? () => reveal(model.primaryPath)
        : act === 'move'
          ? () => actions.onMove(model)
          : () => actions.onDelete(model);
    drawn.current!.runBusy(entry, run);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const hit = drawn.current?.target(e.target);
    if (hit?.act === 'toggle') onSpace(() => actions.onToggle(hit.model.id))(e);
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
