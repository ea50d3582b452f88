import { useCallback } from 'preact/hooks';
import { binName, formatSize } from './format';
import { failureText, invoke } from './invoke';
import { countPhrase, trashArgs, trashNotice } from './model';
import type { RowFlowDeps, ScannedRow, TrashOutcome } from './types';

interface TrashDeps extends RowFlowDeps {
  reloadTrash: () => void;
}

/** The two trash flows: one row's trash button, and the footer's for the selection. */
export function useTrash({
  selectedModels,
  removeModel,
  removeIds,
  clear,
  showToast,
  setIsDeleting,
  reloadTrash,
  focusTable,
}: TrashDeps) {
  const trashModel = useCallback(
    async (row: ScannedRow) => {
      try {
        const outcome = await invoke<TrashOutcome>('move_to_trash', trashArgs(row));
        const notice = trashNotice(row, outcome);
        if (notice.removed) {
          removeModel(row.id);
          removeIds([row.id]);
        }
        showToast(notice.message, notice.type);
        if (outcome.deletedPaths.length > 0) reloadTrash();
      } catch (e) {
        showToast(failureText(e), 'error');
      }
    },
    [removeModel, removeIds, showToast, reloadTrash],
  );

  const trashSelected = useCallback(async () => {
    const models = selectedModels;
    if (models.length === 0) return;
    setIsDeleting(true);
    let done = 0;
    let freed = 0;
    try {
      for (const m of models) {
        try {
          const outcome = await invoke<TrashOutcome>('move_to_trash', trashArgs(m));
          if (trashNotice(m, outcome).removed) {
            removeModel(m.id);
            done++;
            freed += m.reclaimableBytes;
          }
        } catch {
          // A model that could not be trashed keeps its row; the loop goes on with the next one.
        }
      }
    } finally {
      removeIds(models.map((m) => m.id));
      clear();
      setIsDeleting(false);
      focusTable();
    }
    showToast(`Moved ${countPhrase(done)} to ${binName} · freed ${formatSize(freed)}`);
    reloadTrash();
  }, [selectedModels, removeModel, removeIds, clear, showToast, setIsDeleting, reloadTrash, focusTable]);

  return { trashModel, trashSelected };
}
