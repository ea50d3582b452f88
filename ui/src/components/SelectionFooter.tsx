import { binName, formatSize } from '../format';
import { sumReclaimable } from '../model';
import type { ScannedRow } from '../types';

interface Props {
  selectedModels: ScannedRow[];
  /** Whether the footer shows; hidden, it is neither seen nor reached by the keyboard or a screen reader. */
  shown: boolean;
  isDeleting: boolean;
  /** Whether the footer lies over the table's rows rather than below a placeholder. */
  overTable: boolean;
  onDeleteSelected: () => void;
  onMoveSelected: () => void;
}

export function SelectionFooter({ selectedModels, shown, isDeleting, overTable, onDeleteSelected, onMoveSelected }: Props) {
  const n = selectedModels.length;
  const cls = ['footer', overTable && 'footer--over-table', !shown && 'footer--hidden'].filter(Boolean).join(' ');
  return (
    <div class={cls} role="region" aria-label="Selection">
      <div class="footer__info">
        <strong>{n}</strong> model{n === 1 ? '' : 's'} selected · <strong>{formatSize(sumReclaimable(selectedModels))}</strong>
      </div>
      <button
        type="button"
        class="footer__move-btn"
        title="Move selected models to an external drive (symlink left in place)"
        disabled={isDeleting}
        onClick={onMoveSelected}
      >
        Move to Drive→
      </button>
      <button type="button" class="footer__trash-btn" disabled={isDeleting} onClick={onDeleteSelected}>
        {isDeleting ? 'Working…' : `Move to ${binName}`}
      </button>
    </div>
  );
}
