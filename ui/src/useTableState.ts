import { useCallback, useMemo, useState } from 'preact/hooks';
import { nextSort, positions, selectedIn, selectVisible } from './model';
import type { ScannedRow, SortDir, SortField, TabKey } from './types';
import { useSelection } from './useSelection';

/**
 * What the table shows of the scanned models: the tab, the filter, the sort and the selection, with the visible
 * models and the selected ones among them. A new tab or filter clears the selection.
 */
export function useTableState(scannedModels: readonly ScannedRow[]) {
  const { selectedIds, toggle, toggleAll, clear, removeIds } = useSelection();
  const [activeTab, setActiveTab] = useState<TabKey>('all');
  const [sort, setSort] = useState<{ sortField: SortField; sortDir: SortDir }>({
    sortField: 'sizeBytes',
    sortDir: 'desc',
  });
  const [filterText, setFilterText] = useState('');

  const visibleModels = useMemo(
    () => selectVisible(scannedModels, activeTab, filterText, sort.sortField, sort.sortDir),
    [scannedModels, activeTab, filterText, sort],
  );
  const visiblePlaces = useMemo(() => positions(visibleModels), [visibleModels]);
  const selectedModels = useMemo(
    () => selectedIn(visibleModels, visiblePlaces, selectedIds),
    [visibleModels, visiblePlaces, selectedIds],
  );

  const selectTab = useCallback(
    (key: TabKey) => {
      setActiveTab(key);
      clear();
    },
    [clear],
  );
  const filter = useCallback(
    (text: string) => {
      setFilterText(text);
      clear();
    },
    [clear],
  );
  const sortBy = useCallback((field: SortField) => setSort((s) => nextSort(s, field)), []);

  return {
    activeTab,
    filterText,
    ...sort,
    selectedIds,
    visibleModels,
    selectedModels,
    selectTab,
    filter,
    sortBy,
    toggle,
    toggleAll,
    clear,
    removeIds,
  };
}
