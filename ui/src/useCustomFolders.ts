import { useCallback, useLayoutEffect, useState } from 'preact/hooks';
import { failureText, invoke } from './invoke';
import type { ToastType } from './types';

type ShowToast = (message: string, type?: ToastType) => void;

/** The custom-folder list, loaded at start, and the add and remove flows. Neither flow scans. */
export function useCustomFolders(showToast: ShowToast) {
  const [customPaths, setCustomPaths] = useState<string[]>([]);

  // A failed reload keeps the list as it was.
  const reloadCustomPaths = useCallback(
    () =>
      invoke<string[]>('get_custom_paths').then(
        (paths) => setCustomPaths(paths),
        () => {},
      ),
    [],
  );

  // A start-up call: sent right after the first draw, before the browser's next frame.
  useLayoutEffect(() => {
    reloadCustomPaths();
  }, [reloadCustomPaths]);

  const addCustomFolder = useCallback(async () => {
    try {
      const folder = await invoke<string | null>('pick_folder');
      if (!folder) return;
      await invoke('add_custom_path', { path: folder });
      await reloadCustomPaths();
      showToast('Added folder — click Scan to find models inside', 'info');
    } catch (e) {
      showToast(failureText(e), 'error');
    }
  }, [showToast, reloadCustomPaths]);

  const removeCustomFolder = useCallback(
    async (path: string) => {
      try {
        await invoke('remove_custom_path', { path });
        await reloadCustomPaths();
      } catch (e) {
        showToast(failureText(e), 'error');
      }
    },
    [showToast, reloadCustomPaths],
  );

  return { customPaths, addCustomFolder, removeCustomFolder };
}
