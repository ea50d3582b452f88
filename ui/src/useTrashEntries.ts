import { useCallback } from 'preact/hooks';
import { failureText, invoke } from './invoke';
import { useStartupList } from './useStartupList';
import type { ShowToast, TrashEntry } from './types';

/** The trashed entries, loaded at start, and the restore and delete-forever flows on them. */
export function useTrashEntries(showToast: ShowToast) {
  const [trashEntries, reloadTrash] = useStartupList<TrashEntry>('scan_trash');

  const settle = useCallback(
    async (cmd: string, entryId: string, done: string) => {
      try {
        await invoke(cmd, { entryId });
        showToast(done);
        reloadTrash();
      } catch (e) {
        showToast(failureText(e), 'error');
      }
    },
    [showToast, reloadTrash],
  );
  const restoreEntry = useCallback(
    (entryId: string) => settle('restore_from_trash', entryId, 'Restored successfully'),
    [settle],
  );
  const deleteForever = useCallback(
    (entryId: string) => settle('delete_permanently', entryId, 'Deleted permanently'),
    [settle],
  );

  return { trashEntries, reloadTrash, restoreEntry, deleteForever };
}
