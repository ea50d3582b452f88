import { memo } from 'preact/compat';
import { useState } from 'preact/hooks';
import { binName, formatRelativeDate, formatSize, revealTooltip, shortenHomePath, sourceLabel, trashCaption } from '../format';
import { displayText } from '../displayText';
import { invoke } from '../invoke';
import { onSpace } from './keys';
import type { ScannedRow, TableRow } from '../types';

export interface RowActions {
  onToggle: (id: string) => void;
  onDelete: (row: ScannedRow) => Promise<void>;
  onMove: (row: ScannedRow) => Promise<void>;
  onRestore: (trashEntryId: string) => Promise<void>;
  onDeleteForever: (trashEntryId: string) => Promise<void>;
}

interface Props extends RowActions {
  model: TableRow;
  isSelected: boolean;
}

function riskClass(risk: string): string {
  if (risk === 'Safe') return 'badge badge--safe';
  if (risk === 'Risky') return 'badge badge--risky';
  return 'badge badge--unknown';
}

function reveal(path: string): Promise<void> {
  return invoke('reveal_in_finder', { path }).then(
    () => {},
    (e) => console.error('reveal_in_finder failed:', e),
  );
}


export const ModelRow = memo(function ModelRow({
  model,
  isSelected,
  onToggle,
  onDelete,
  onMove,
  onRestore,
  onDeleteForever,
}: Props) {
  // The row's buttons wait for the row's own call. The second click of a double click is dropped: by the
  // time it lands the row may have gone and the next row's button slid under the pointer.
  const [busy, setBusy] = useState(false);
  const act = (run: () => Promise<void>) => (e: MouseEvent) => {
    if (e.detail > 1 || busy) return;
    setBusy(true);
    run().finally(() => setBusy(false));
  };
  const classes = [isSelected && 'row--selected', model.inTrash && 'row--in-trash'].filter(Boolean).join(' ');
  return (
    <tr class={classes || undefined}>
      <td class="col-check">
        {!model.inTrash && (
          <div
            class={isSelected ? 'checkbox checkbox--checked' : 'checkbox'}
            role="checkbox"
            tabIndex={0}
            aria-checked={isSelected}
            aria-label={`Select ${displayText(model.name)}`}
            onClick={() => onToggle(model.id)}
            onKeyDown={onSpace(() => onToggle(model.id))}
          />
        )}
      </td>
      <td>
        {/* One block carries both name classes, and the source and action cells are their own blocks: the look
            is the same with fewer elements in each of many rows. */}
        <div class="cell-name cell-name__inner">
          <div class="cell-name__top">
            <span class="cell-name__text">{displayText(model.name)}</span>
            {model.isLarge && <span class="badge badge--large">⚠ 10GB+</span>}
            {model.quantization && <span class="cell-name__quant">{model.quantization}</span>}
            {!model.inTrash && model.isDuplicate && <span class="badge badge--dup">DUP</span>}
          </div>
          {model.description ? (
            <span class="cell-name__desc">{displayText(shortenHomePath(model.description))}</span>
          ) : (
            <span class="cell-name__path">{displayText(shortenHomePath(model.primaryPath))}</span>
          )}
        </div>
      </td>
      <td class="col-source cell-source">
        <span class={`source-dot source-dot--${model.source}`} />
        {sourceLabel(model.source)}
      </td>
      <td class="col-size cell-size">{formatSize(model.sizeBytes)}</td>
      <td class="col-date cell-date">{formatRelativeDate(model.lastModified)}</td>
      <td class="col-status">
        {model.inTrash ? (
          <span class="badge badge--risky">In {binName}</span>
        ) : (
          <span class={riskClass(model.deleteRisk)}>{model.deleteRisk}</span>
        )}
      </td>
      <td class="col-actions cell-actions">
        {model.inTrash ? (
          <>
            <button type="button" class="action-btn action-btn--restore" disabled={busy} onClick={act(() => onRestore(model.trashEntryId))}>
              Restore
            </button>
            <button
              type="button"
              class="action-btn action-btn--trash"
              disabled={busy}
              onClick={act(() => onDeleteForever(model.trashEntryId))}
            >
              Forever
            </button>
          </>
        ) : (
          <>
            <button type="button" class="action-btn" title={revealTooltip} disabled={busy} onClick={act(() => reveal(model.primaryPath))}>
              Show
            </button>
            <button
              type="button"
              class="action-btn action-btn--move"
              title="Move to external drive"
              disabled={busy}
              onClick={act(() => onMove(model))}
            >
              Move
            </button>
            <button
              type="button"
              class="action-btn action-btn--trash"
              title={`Move to ${binName}`}
              disabled={busy}
              onClick={act(() => onDelete(model))}
            >
              {trashCaption}
            </button>
          </>
        )}
      </td>
    </tr>
  );
});
