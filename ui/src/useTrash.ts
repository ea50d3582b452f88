import { useCallback } from 'preact/hooks';
import { displayText } from './displayText';
import { binName, formatSize } from './format';
import { failureText, invoke } from './invoke';
import { countPhrase, nothingTrashedMessage, trashArgs, trashNotice } from './model';
import type { ModelEntry, RowFlowDeps, ScannedRow, ToastType, TrashOutcome } from './types';

interface TrashDeps extends RowFlowDeps {
  reloadTrash: () => void;
}

/** One model of a bulk trash: `error` is none when its trash was done, else why it was not. */
export interface BulkTrashStep {
  model: ModelEntry;
  error: string | null;
}

/** Why a trash that answered was not done: the backend's reason, or what the outcome itself shows. */
export function trashFailure(m: ModelEntry, outcome: TrashOutcome): string {
  if (outcome.error) return outcome.error;
  const moved = outcome.deletedPaths.length;
  return moved > 0 ? `only ${moved} of ${m.allPaths.length} paths were moved to the ${binName}` : nothingTrashedMessage;
}

/**
 * The notification after a bulk trash, from its steps in selection order: a success when every model was done,
 * else an error that counts what was done and gives the first failure's reason.
 */
export function bulkTrashNotice(steps: readonly BulkTrashStep[]): { message: string; type: ToastType } {
  const done = steps.filter((s) => s.error === null);
  const freed = formatSize(done.reduce((sum, s) => sum + s.model.reclaimableBytes, 0));
  const failed = steps.find((s) => s.error !== null);
  if (!failed) return { message: `Moved ${countPhrase(done.length)} to ${binName} · freed ${freed}`, type: 'success' };
  const why = `${displayText(failed.model.name)}: ${failed.error}`;
  const n = steps.length;
  if (done.length > 0) return { message: `Moved ${done.length} of ${n} models to ${binName} · freed ${freed}; ${why}`, type: 'error' };
  if (n === 1) return { message: `Could not move ${displayText(failed.model.name)} to ${binName}: ${failed.error}`, type: 'error' };
  return { message: `Moved 0 of ${n} models to ${binName}; ${why}`, type: 'error' };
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
    const steps: BulkTrashStep[] = [];
    try {
      for (const m of models) {
        try {
          const outcome = await invoke<TrashOutcome>('move_to_trash', trashArgs(m));
          // A partial trash is not done, as for one row: the row stays and its reason is told.
          if (trashNotice(m, outcome).removed) {
            removeModel(m.id);
            steps.push({ model: m, error: null });
          } else {
            steps.push({ model: m, error: trashFailure(m, outcome) });
          }
        } catch (e) {
          // A model that could not be trashed keeps its row; the loop goes on with the next one.
          steps.push({ model: m, error: failureText(e) });
        }
      }
    } finally {
      removeIds(models.map((m) => m.id));
      clear();
      setIsDeleting(false);
      focusTable();
    }
    const notice = bulkTrashNotice(steps);
    showToast(notice.message, notice.type);
    reloadTrash();
  }, [selectedModels, removeModel, removeIds, clear, showToast, setIsDeleting, reloadTrash, focusTable]);

  return { trashModel, trashSelected };
}
