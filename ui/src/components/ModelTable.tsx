import { allSelected } from '../model';
import type { SortDir, SortField, TableRow } from '../types';
import { onSpace } from './keys';
import { ModelRow, type RowActions } from './ModelRow';
import { SortIcon } from './SortIcon';

export const tableColumns: ReadonlyArray<{ field?: SortField; label: string; cls?: string; align?: 'right' }> = [
  { label: '', cls: 'col-check' },
  { field: 'name', label: 'Name' },
  { field: 'source', label: 'Source', cls: 'col-source' },
  { field: 'sizeBytes', label: 'Size', cls: 'col-size', align: 'right' },
  { field: 'lastModified', label: 'Modified', cls: 'col-date' },
  { label: 'Status', cls: 'col-status' },
  { label: 'Actions', cls: 'col-actions' },
];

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
        <tbody>
          {models.map((m) => (
            <ModelRow key={m.id} model={m} isSelected={selectedIds.has(m.id)} {...actions} />
          ))}
        </tbody>
      </table>
    </div>
  );
}
