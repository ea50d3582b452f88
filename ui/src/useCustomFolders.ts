import { useCallback } from 'preact/hooks';
import { failureText, invoke } from './invoke';
import type { ShowToast } from './types';
import { useStartupList } from './useStartupList';

/** The custom-folder list, loaded at start, and the add and remove flows. Neither flow scans. */
export function useCustomFolders(showToast: ShowToast) {
  const [customPaths, reloadCustomPaths] = useStartupList<string>('get_custom_paths');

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
