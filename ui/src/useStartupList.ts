import { useCallback, useLayoutEffect, useState } from 'preact/hooks';
import { invoke } from './invoke';

/**
 * A list the backend gives through one command: asked for right after the first draw (before the browser's next
 * frame) and again on each reload. A failed call keeps the list as it was.
 */
export function useStartupList<T>(command: string): [T[], () => Promise<void>] {
  const [list, setList] = useState<T[]>([]);
  const reload = useCallback(
    () =>
      invoke<T[]>(command).then(
        (items) => setList(items),
        () => {},
      ),
    [command],
  );
  useLayoutEffect(() => {
    reload();
  }, [reload]);
  return [list, reload];
}
