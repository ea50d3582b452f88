import { useCallback, useLayoutEffect, useMemo, useState } from 'preact/hooks';
import { focusScanButton, focusTableStart, useFocusAfterDraw } from '../focus';
import { failureText, invoke } from '../invoke';
import {
  buildTrashRows,
  computeTabCounts,
  emptySummary,
  markDuplicates,
  ollamaRunning as anyOllamaRunning,
} from '../model';
import { buildReport } from '../report';
import { vendorSiteUrl } from '../site';
import type { TabKey, TableRow, ToastMessage, ToastType } from '../types';
import { useCustomFolders } from '../useCustomFolders';
import { useMoves } from '../useMoves';
import { useScan } from '../useScan';
import { useTableState } from '../useTableState';
import { useTrash } from '../useTrash';
import { useTrashEntries } from '../useTrashEntries';
import { useUpdateCheck } from '../useUpdateCheck';
import { CustomFoldersPanel } from './CustomFoldersPanel';
import { DiskSummaryBar } from './DiskSummaryBar';
import { FilterBox } from './FilterBox';
import { ModelTable, showsRows } from './ModelTable';
import { OllamaRunningBanner } from './OllamaRunningBanner';
import { SelectionFooter } from './SelectionFooter';
import { SourceTabs, tabDefinitions } from './SourceTabs';
import { Toast } from './Toast';
import { TopBar } from './TopBar';
import { UpdateBanner } from './UpdateBanner';

export function MainView() {
  const update = useUpdateCheck();
  const { result, isScanning, error, scan, removeModel } = useScan();
  // Escape closes the folder panel of the Custom tab; a click on a tab opens it again.
  const [panelOpen, setPanelOpen] = useState(true);
  const [isDeleting, setIsDeleting] = useState(false);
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
  const table = useTableState(scannedModels);
  const { activeTab, filterText, selectedIds, visibleModels, selectedModels, selectTab, clear, removeIds } = table;
  const ollamaRunning = useMemo(() => anyOllamaRunning(scannedModels), [scannedModels]);
  const trashRows = useMemo(() => buildTrashRows(trashEntries, activeTab), [trashEntries, activeTab]);
  const tableRows = useMemo<TableRow[]>(() => [...visibleModels, ...trashRows], [visibleModels, trashRows]);
  const footerShows = selectedModels.length > 0;
  const overTable = showsRows(isScanning, tableRows);

  // The footer goes with the selection after a batch, and the focus that it held goes to the table's top.
  const focusTable = useFocusAfterDraw(focusTableStart);
  const batchDeps = { selectedModels, removeModel, removeIds, clear, showToast, setIsDeleting, focusTable };
  const { moveOneModel, moveSelected } = useMoves({ includeLoose, ...batchDeps });
  const { trashModel, trashSelected } = useTrash({ reloadTrash, ...batchDeps });

  const onScan = useCallback(() => scan(includeLoose), [scan, includeLoose]);
  const onScanAgain = useCallback(() => {
    focusScanButton();
    onScan();
  }, [onScan]);
  const onToggleLoose = useCallback(() => setIncludeLoose((v) => !v), []);

  const onTab = useCallback(
    (key: TabKey) => {
      selectTab(key);
      setPanelOpen(true);
    },
    [selectTab],
  );

  const exportReport = useCallback(async () => {
    try {
      await invoke('save_report', { content: buildReport(scannedModels, summary, tabCounts, vendorSiteUrl) });
      showToast('Report saved to Desktop', 'info');
    } catch (e) {
      showToast(failureText(e), 'error');
    }
  }, [scannedModels, summary, tabCounts, showToast]);

  const showPanel = activeTab === 'custom' && panelOpen;
  useEscape(toast !== null ? dismissToast : showPanel ? () => closePanel(setPanelOpen) : null);

  // The page above the table, drawn again only when its own inputs change: not on every click in the rows.
  const totalBytes = summary.totalBytes;
  const hasModels = scannedModels.length > 0;
  const top = useMemo(
    () => (
      <>
        <TopBar
          totalBytes={totalBytes}
          isScanning={isScanning}
          error={error}
          includeLoose={includeLoose}
          hasModels={hasModels}
          onToggleLoose={onToggleLoose}
          onScan={onScan}
          onExport={exportReport}
        />
        {totalBytes > 0 && <DiskSummaryBar summary={summary} />}
        {ollamaRunning && <OllamaRunningBanner />}
      </>
    ),
    [totalBytes, isScanning, error, includeLoose, hasModels, onToggleLoose, onScan, exportReport, summary, ollamaRunning],
  );
  const count = visibleModels.length;
  const total = scannedModels.length;
  const tabsRow = useMemo(
    () => (
      <div class="tabs-row">
        <SourceTabs active={activeTab} counts={tabCounts} onChange={onTab} onAddCustomFolder={addCustomFolder} />
        <FilterBox value={filterText} count={count} total={total} onChange={table.filter} />
      </div>
    ),
    [activeTab, tabCounts, onTab, addCustomFolder, filterText, count, total, table.filter],
  );

  return (
    <main class="app">
      <h1 class="visually-hidden">Tarnwell</h1>
      {update && <UpdateBanner update={update} />}
      {top}
      {tabsRow}
      {showPanel && (
        <CustomFoldersPanel customPaths={customPaths} onAdd={addCustomFolder} onRemove={removeCustomFolder} />
      )}
      <ModelTable
        models={tableRows}
        selectedIds={selectedIds}
        isScanning={isScanning}
        underFooter={footerShows}
        sortField={table.sortField}
        sortDir={table.sortDir}
        scanError={error}
        onScanAgain={onScanAgain}
        onToggle={table.toggle}
        onToggleAll={table.toggleAll}
        onSort={table.sortBy}
        onDelete={trashModel}
        onMove={moveOneModel}
        onRestore={restoreEntry}
        onDeleteForever={deleteForever}
      />
      {/* Over the rows the footer is always there and only hidden: a footer put in or taken out makes the browser
          paint the whole window again. */}
      {(footerShows || overTable) && (
        <SelectionFooter
          selectedModels={selectedModels}
          shown={footerShows}
          isDeleting={isDeleting}
          overTable={overTable}
          onDeleteSelected={trashSelected}
          onMoveSelected={moveSelected}
        />
      )}
      <Toast toast={toast} aboveFooter={footerShows} onDismiss={dismissToast} />
    </main>
  );
}

/** Escape anywhere on the page runs `act`: one thing goes per press, the notification before the panel. */
function useEscape(act: (() => void) | null) {
  // Bound as the page is drawn, not after the next frame: a second Escape pressed before then reaches the next thing.
  useLayoutEffect(() => {
    if (!act) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      act();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [act]);
}

/** Focus in the closing panel goes to the tab that opens it again. */
function closePanel(setPanelOpen: (open: boolean) => void) {
  if (document.activeElement?.closest('.custom-paths-panel')) {
    document.querySelectorAll<HTMLElement>('.tabs .tab')[tabDefinitions.findIndex((t) => t.key === 'custom')]?.focus();
  }
  setPanelOpen(false);
}
