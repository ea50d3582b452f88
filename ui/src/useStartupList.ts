import { useCallback, useLayoutEffect, useState } from 'preact/hooks';
import { invoke } from './invoke';

/**
 * A list the backend gives through one command: asked for right after the first draw (before the browser's next
 * frame) and again on each reload. A failed call keeps the list as it was, and so does a reload that brings the
 * same list: a new copy of it would make the page work out its whole table again for nothing.
 */
export function useStartupList<T>(command: string): [T[], () => Promise<void>] {
  const [list, setList] = useState<T[]>([]);
  const reload = useCallback(
    () =>
      invoke<T[]>(command).then(
        (items) => setList((old) => (sameList(old, items) ? old : items)),
        () => {},
      ),
    [command],
  );
  useLayoutEffect(() => {
    reload();
  }, [reload]);
  return [list, reload];
}

function sameList<T>(a: readonly T[], b: readonly T[]): boolean {
  return a.length === b.length && JSON.stringify(a) === JSON.stringify(b);
}
