import { useCallback, useLayoutEffect, useState } from 'preact/hooks';
import { failureText, invoke } from './invoke';
import type { ToastType, TrashEntry } from './types';

type ShowToast = (message: string, type?: ToastType) => void;

/** The trashed entries, loaded at start, and the restore and delete-forever flows on them. */
export function useTrashEntries(showToast: ShowToast) {
  const [trashEntries, setTrashEntries] = useState<TrashEntry[]>([]);

  // A failed reload keeps the list as it was.
  const reloadTrash = useCallback(
    () =>
      invoke<TrashEntry[]>('scan_trash').then(
        (entries) => setTrashEntries(entries),
        () => {},
      ),
    [],
  );

  // A start-up call: sent right after the first draw, before the browser's next frame.
  useLayoutEffect(() => {
    reloadTrash();
  }, [reloadTrash]);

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
