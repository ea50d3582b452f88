import { useCallback, useMemo, useState } from 'preact/hooks';
import { binName, formatSize } from '../format';
import { failureText, invoke } from '../invoke';
import {
  buildTrashRows,
  computeTabCounts,
  countPhrase,
  emptySummary,
  markDuplicates,
  nextSort,
  ollamaRunning as anyOllamaRunning,
  selectVisible,
  trashArgs,
  trashDone,
} from '../model';
import { buildReport } from '../report';
import { vendorSiteUrl } from '../site';
import type { ScannedRow, SortDir, SortField, TabKey, TableRow, ToastMessage, ToastType, TrashOutcome } from '../types';
import { useCustomFolders } from '../useCustomFolders';
import { useMoves } from '../useMoves';
import { useScan } from '../useScan';
import { useSelection } from '../useSelection';
import { useTrashEntries } from '../useTrashEntries';
import { useUpdateCheck } from '../useUpdateCheck';
import { CustomFoldersPanel } from './CustomFoldersPanel';
import { DiskSummaryBar } from './DiskSummaryBar';
import { FilterBox } from './FilterBox';
import { ModelTable } from './ModelTable';
import { OllamaRunningBanner } from './OllamaRunningBanner';
import { SelectionFooter } from './SelectionFooter';
import { SourceTabs } from './SourceTabs';
import { Toast } from './Toast';
import { TopBar } from './TopBar';
import { UpdateBanner } from './UpdateBanner';

// The outcome of a trash whose every path was already gone: no error from the backend, so the page says why.
export const nothingTrashedMessage =
  'Nothing was moved to the Trash: the files are no longer there. Scan again to refresh the list.';

export function MainView() {
  const update = useUpdateCheck();
  const { result, isScanning, error, scan, removeModel } = useScan();
  const { selectedIds, toggle, toggleAll, clear, removeIds } = useSelection();
  const [activeTab, setActiveTab] = useState<TabKey>('all');
  const [isDeleting, setIsDeleting] = useState(false);
  const [sort, setSort] = useState<{ sortField: SortField; sortDir: SortDir }>({
    sortField: 'sizeBytes',
    sortDir: 'desc',
  });
  const [filterText, setFilterText] = useState('');
  const [toast, setToast] = useState<ToastMessage | null>(null);
  const [includeLoose, setIncludeLoose] = useState(false);

  const showToast = useCallback((message: string, type: ToastType = 'success') => setToast({ message, type }), []);
  const dismissToast = useCallback(() => setToast(null), []);
  // After useUpdateCheck, in this order: the start-up calls go out as check_update, scan_trash, get_custom_paths.
  const { trashEntries, reloadTrash, restoreEntry, deleteForever } = useTrashEntries(showToast);
  const { customPaths, addCustomFolder, removeCustomFolder } = useCustomFolders(showToast);

  const scannedModels = useMemo(() => markDuplicates(result?.models), [result]);
  const summary = result?.summary ?? emptySummary;
  const tabCounts = useMemo(() => computeTabCounts(scannedModels), [scannedModels]);
  const visibleModels = useMemo(
    () => selectVisible(scannedModels, activeTab, filterText, sort.sortField, sort.sortDir),
    [scannedModels, activeTab, filterText, sort],
  );
  const selectedModels = useMemo(
    () => visibleModels.filter((m) => selectedIds.has(m.id)),
    [visibleModels, selectedIds],
  );
  const ollamaRunning = useMemo(() => anyOllamaRunning(scannedModels), [scannedModels]);
  const trashRows = useMemo(() => buildTrashRows(trashEntries, activeTab), [trashEntries, activeTab]);
  const tableRows = useMemo<TableRow[]>(() => [...visibleModels, ...trashRows], [visibleModels, trashRows]);

  const { moveOneModel, moveSelected } = useMoves({
    includeLoose,
    selectedModels,
    removeModel,
    removeIds,
    clear,
    showToast,
    setIsDeleting,
  });

  const onScan = useCallback(() => scan(includeLoose), [scan, includeLoose]);
  const onToggleLoose = useCallback(() => setIncludeLoose((v) => !v), []);

  const onTab = useCallback(
    (key: TabKey) => {
      setActiveTab(key);
      clear();
    },
    [clear],
  );
  const onFilter = useCallback(
    (text: string) => {
      setFilterText(text);
      clear();
    },
    [clear],
  );
  const onSort = useCallback((field: SortField) => setSort((s) => nextSort(s, field)), []);

  const trashModel = useCallback(
    async (row: ScannedRow) => {
      try {
        const outcome = await invoke<TrashOutcome>('move_to_trash', trashArgs(row));
        if (trashDone(outcome)) {
          removeModel(row.id);
          removeIds([row.id]);
          showToast(`Moved to ${binName} · freed ${formatSize(row.reclaimableBytes)}`);
          reloadTrash();
        } else {
          showToast(outcome.error || nothingTrashedMessage, 'error');
        }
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
    let done = 0;
    let freed = 0;
    for (const m of models) {
      try {
        const outcome = await invoke<TrashOutcome>('move_to_trash', trashArgs(m));
        if (trashDone(outcome)) {
          removeModel(m.id);
          done++;
          freed += m.reclaimableBytes;
        }
      } catch {
        // A model that could not be trashed keeps its row; the loop goes on with the next one.
      }
    }
    removeIds(models.map((m) => m.id));
    clear();
    setIsDeleting(false);
    showToast(`Moved ${countPhrase(done)} to ${binName} · freed ${formatSize(freed)}`);
    reloadTrash();
  }, [selectedModels, removeModel, removeIds, clear, showToast, reloadTrash]);

  const exportReport = useCallback(async () => {
    try {
      await invoke('save_report', { content: buildReport(scannedModels, summary, tabCounts, vendorSiteUrl) });
      showToast('Report saved to Desktop', 'info');
    } catch (e) {
      showToast(failureText(e), 'error');
    }
  }, [scannedModels, summary, tabCounts, showToast]);

  return (
    <div class="app">
      {update && <UpdateBanner update={update} />}
      <TopBar
        totalBytes={summary.totalBytes}
        isScanning={isScanning}
        error={error}
        includeLoose={includeLoose}
        hasModels={scannedModels.length > 0}
        onToggleLoose={onToggleLoose}
        onScan={onScan}
        onExport={exportReport}
      />
      {summary.totalBytes > 0 && <DiskSummaryBar summary={summary} />}
      {ollamaRunning && <OllamaRunningBanner />}
      <div class="tabs-row">
        <SourceTabs active={activeTab} counts={tabCounts} onChange={onTab} onAddCustomFolder={addCustomFolder} />
        <FilterBox value={filterText} count={visibleModels.length} total={scannedModels.length} onChange={onFilter} />
      </div>
      {activeTab === 'custom' && (
        <CustomFoldersPanel customPaths={customPaths} onAdd={addCustomFolder} onRemove={removeCustomFolder} />
      )}
      <ModelTable
        models={tableRows}
        selectedIds={selectedIds}
        isScanning={isScanning}
        sortField={sort.sortField}
        sortDir={sort.sortDir}
        onToggle={toggle}
        onToggleAll={toggleAll}
        onSort={onSort}
        onDelete={trashModel}
        onMove={moveOneModel}
        onRestore={restoreEntry}
        onDeleteForever={deleteForever}
      />
      {selectedModels.length > 0 && (
        <SelectionFooter
          selectedModels={selectedModels}
          isDeleting={isDeleting}
          onDeleteSelected={trashSelected}
          onMoveSelected={moveSelected}
        />
      )}
      <Toast toast={toast} onDismiss={dismissToast} />
    </div>
  );
}
