import { useCallback, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { binName, formatSize, shortenHomePath } from '../format';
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
import type {
  MoveResult,
  ScannedRow,
  SortDir,
  SortField,
  TabKey,
  TableRow,
  ToastMessage,
  ToastType,
  TrashEntry,
  TrashOutcome,
} from '../types';
import { useScan } from '../useScan';
import { useSelection } from '../useSelection';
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
  const [trashEntries, setTrashEntries] = useState<TrashEntry[]>([]);
  const [customPaths, setCustomPaths] = useState<string[]>([]);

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

  // Flows read the switch and the selection as they are when they run, while keeping stable handlers.
  const latest = useRef({ includeLoose, selectedModels, scannedModels, summary, tabCounts });
  latest.current = { includeLoose, selectedModels, scannedModels, summary, tabCounts };

  const showToast = useCallback((message: string, type: ToastType = 'success') => setToast({ message, type }), []);
  const dismissToast = useCallback(() => setToast(null), []);

  const reloadTrash = useCallback(
    () =>
      invoke<TrashEntry[]>('scan_trash').then(
        (entries) => setTrashEntries(entries),
        () => {},
      ),
    [],
  );
  const reloadCustomPaths = useCallback(
    () =>
      invoke<string[]>('get_custom_paths').then(
        (paths) => setCustomPaths(paths),
        () => {},
      ),
    [],
  );

  // Right after the first draw, before the browser's next frame.
  useLayoutEffect(() => {
    reloadTrash();
    reloadCustomPaths();
  }, []);

  const onScan = useCallback(() => scan(latest.current.includeLoose), [scan]);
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

  const trashModel = useCallback(async (row: ScannedRow) => {
    try {
      const outcome = await invoke<TrashOutcome>('move_to_trash', trashArgs(row));
      if (trashDone(outcome)) {
        removeModel(row.id);
        removeIds([row.id]);
        showToast(`Moved to ${binName} · freed ${formatSize(row.reclaimableBytes)}`);
        reloadTrash();
      } else if (outcome.error) {
        showToast(outcome.error, 'error');
      }
    } catch (e) {
      showToast(failureText(e), 'error');
    }
  }, []);

  const trashSelected = useCallback(async () => {
    const models = latest.current.selectedModels;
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
  }, []);

  const restoreEntry = useCallback(async (entryId: string) => {
    try {
      await invoke('restore_from_trash', { entryId });
      showToast('Restored successfully');
      reloadTrash();
    } catch (e) {
      showToast(failureText(e), 'error');
    }
  }, []);

  const deleteForever = useCallback(async (entryId: string) => {
    try {
      await invoke('delete_permanently', { entryId });
      showToast('Deleted permanently');
      reloadTrash();
    } catch (e) {
      showToast(failureText(e), 'error');
    }
  }, []);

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
  }, []);

  const removeCustomFolder = useCallback(async (path: string) => {
    try {
      await invoke('remove_custom_path', { path });
      await reloadCustomPaths();
    } catch (e) {
      showToast(failureText(e), 'error');
    }
  }, []);

  const moveOneModel = useCallback(async (row: ScannedRow) => {
    try {
      const destDir = await invoke<string | null>('pick_move_destination_folder');
      if (!destDir) return;
      const moved = await invoke<MoveResult>('move_to_external', {
        destDir,
        modelId: row.id,
        includeLoose: latest.current.includeLoose,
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
  }, []);

  const moveSelected = useCallback(async () => {
    const models = latest.current.selectedModels;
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
        includeLoose: latest.current.includeLoose,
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
    }
  }, []);

  const exportReport = useCallback(async () => {
    const { scannedModels: models, summary: totals, tabCounts: counts } = latest.current;
    try {
      await invoke('save_report', { content: buildReport(models, totals, counts, vendorSiteUrl) });
      showToast('Report saved to Desktop', 'info');
    } catch (e) {
      showToast(failureText(e), 'error');
    }
  }, []);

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
