import { useCallback } from 'preact/hooks';
import { shortenHomePath } from './format';
import { failureText, invoke } from './invoke';
import { countPhrase } from './model';
import type { MoveResult, RowFlowDeps, ScannedRow } from './types';

interface MoveDeps extends RowFlowDeps {
  includeLoose: boolean;
}

/**
 * The two move flows. Each model's path goes with its id: ids are positional, so after the disk changed an id
 * can name another model, and the backend then refuses the move instead of moving that one.
 */
export function useMoves({
  includeLoose,
  selectedModels,
  removeModel,
  removeIds,
  clear,
  showToast,
  setIsDeleting,
  focusTable,
}: MoveDeps) {
  const moveOneModel = useCallback(
    async (row: ScannedRow) => {
      try {
        const destDir = await invoke<string | null>('pick_move_destination_folder');
        if (!destDir) return;
        const moved = await invoke<MoveResult>('move_to_external', {
          destDir,
          modelId: row.id,
          primaryPath: row.primaryPath,
          includeLoose,
          createSymlink: true,
        });
        if (moved.success) {
          removeModel(row.id);
          removeIds([row.id]);
          const links = moved.symlinksCreated.length > 0 ? ' · symlink left in place' : '';
          showToast(`Moved to ${shortenHomePath(destDir)}${links}`);
        } else {
          showToast(moved.error || 'Move failed', 'error');
        }
      } catch (e) {
        showToast(failureText(e), 'error');
      }
    },
    [includeLoose, removeModel, removeIds, showToast],
  );

  const moveSelected = useCallback(async () => {
    const models = selectedModels;
    if (models.length === 0) return;
    let destDir: string | null;
    try {
      destDir = await invoke<string | null>('pick_move_destination_folder');
    } catch (e) {
      showToast(failureText(e), 'error');
      return;
    }
    if (!destDir) return;
    setIsDeleting(true);
    const modelIds = models.map((m) => m.id);
    try {
      const moved = await invoke<MoveResult>('move_models_to_external', {
        destDir,
        modelIds,
        primaryPaths: models.map((m) => m.primaryPath),
        includeLoose,
        createSymlink: true,
      });
      if (moved.success) {
        for (const id of modelIds) removeModel(id);
        removeIds(modelIds);
        clear();
        showToast(`Moved ${countPhrase(modelIds.length)} to drive · symlinks left in place`);
      } else {
        showToast(moved.error || 'Move failed', 'error');
      }
    } catch (e) {
      showToast(failureText(e), 'error');
    } finally {
      setIsDeleting(false);
      focusTable();
    }
  }, [selectedModels, includeLoose, removeModel, removeIds, clear, showToast, setIsDeleting, focusTable]);

  return { moveOneModel, moveSelected };
}
