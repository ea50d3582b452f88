import { useCallback, useState } from 'preact/hooks';
import { removeIds as without, toggleAll as toggledAll, toggleId } from './model';

export function useSelection() {
  const [selectedIds, setSelectedIds] = useState<ReadonlySet<string>>(() => new Set());
  const toggle = useCallback((id: string) => setSelectedIds((s) => toggleId(s, id)), []);
  const toggleAll = useCallback((ids: string[]) => setSelectedIds((s) => toggledAll(s, ids)), []);
  const clear = useCallback(() => setSelectedIds((s) => (s.size === 0 ? s : new Set())), []);
  const removeIds = useCallback((ids: string[]) => setSelectedIds((s) => without(s, ids)), []);
  return { selectedIds, toggle, toggleAll, clear, removeIds };
}
