import { memo } from 'preact/compat';
import { binName, formatRelativeDate, formatSize, revealTooltip, shortenHomePath, sourceLabel, trashCaption } from '../format';
import { displayText } from '../displayText';
import { invoke } from '../invoke';
import type { ScannedRow, TableRow } from '../types';

export interface RowActions {
  onToggle: (id: string) => void;
  onDelete: (row: ScannedRow) => void;
  onMove: (row: ScannedRow) => void;
  onRestore: (trashEntryId: string) => void;
  onDeleteForever: (trashEntryId: string) => void;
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

function reveal(path: string) {
  invoke('reveal_in_finder', { path }).catch((e) => console.error('reveal_in_finder failed:', e));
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
  const classes = [isSelected && 'row--selected', model.inTrash && 'row--in-trash'].filter(Boolean).join(' ');
  return (
    <tr class={classes || undefined}>
      <td class="col-check">
        {!model.inTrash && (
          <div
            class={isSelected ? 'checkbox checkbox--checked' : 'checkbox'}
            role="checkbox"
            aria-checked={isSelected}
            onClick={() => onToggle(model.id)}
          />
        )}
      </td>
      <td>
        <div class="cell-name">
          <div class="cell-name__inner">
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
        </div>
      </td>
      <td class="col-source">
        <div class="cell-source">
          <span class={`source-dot source-dot--${model.source}`} />
          {sourceLabel(model.source)}
        </div>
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
      <td class="col-actions">
        <div class="cell-actions">
          {model.inTrash ? (
            <>
              <button type="button" class="action-btn action-btn--restore" onClick={() => onRestore(model.trashEntryId)}>
                Restore
              </button>
              <button
                type="button"
                class="action-btn action-btn--trash"
                onClick={() => onDeleteForever(model.trashEntryId)}
              >
                Forever
              </button>
            </>
          ) : (
            <>
              <button type="button" class="action-btn" title={revealTooltip} onClick={() => reveal(model.primaryPath)}>
                Show
              </button>
              <button
                type="button"
                class="action-btn action-btn--move"
                title="Move to external drive"
                onClick={() => onMove(model)}
              >
                Move
              </button>
              <button
                type="button"
                class="action-btn action-btn--trash"
                title={`Move to ${binName}`}
                onClick={() => onDelete(model)}
              >
                {trashCaption}
              </button>
            </>
          )}
        </div>
      </td>
    </tr>
  );
});
