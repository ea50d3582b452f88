// The page's derived values and state changes, as plain functions over the last scan.
import { displayText } from './displayText';
import { binName, formatSize, shortenHomePath, tabSourceFilter } from './format';
import { sourceInfo, sources } from './sources';
import type {
  ModelEntry,
  ScanResult,
  ScanSummary,
  ScannedRow,
  SortDir,
  SortField,
  TabCounts,
  TabKey,
  TrashDisplayRow,
  TrashEntry,
  ToastType,
  TrashOutcome,
} from './types';

export const DUPLICATE_MIN_BYTES = 50_000_000;

export const emptySummary: ScanSummary = {
  ...(Object.fromEntries(sources.map((s) => [s.total, 0])) as Omit<ScanSummary, 'totalBytes'>),
  totalBytes: 0,
};

const tabKeys = Object.keys(tabSourceFilter) as TabKey[];

export function markDuplicates(models: readonly ModelEntry[] | undefined): ScannedRow[] {
  if (!models || models.length === 0) return [];
  const key = (m: ModelEntry) => m.partialHash ?? `size:${m.sizeBytes}`;
  const counts = new Map<string, number>();
  for (const m of models) {
    if (m.sizeBytes >= DUPLICATE_MIN_BYTES) {
      const k = key(m);
      counts.set(k, (counts.get(k) ?? 0) + 1);
    }
  }
  return models.map((m) => {
    const isDuplicate = m.sizeBytes >= DUPLICATE_MIN_BYTES && (counts.get(key(m)) ?? 0) > 1;
    // A model whose mark stays keeps its row object, so the table can tell at a glance that its row is unchanged.
    const kept = marked.get(m);
    if (kept?.isDuplicate === isDuplicate) return kept;
    const row = { ...m, isDuplicate };
    marked.set(m, row);
    return row;
  });
}

const marked = new WeakMap<ModelEntry, ScannedRow>();

export function computeTabCounts(models: readonly ScannedRow[]): TabCounts {
  const counts = Object.fromEntries(tabKeys.map((k) => [k, 0])) as TabCounts;
  for (const m of models) {
    const info = sourceInfo(m.source);
    if (info) counts[info.key as TabKey]++;
  }
  counts.all = models.length;
  return counts;
}

const collator = new Intl.Collator();

export function selectVisible(
  models: readonly ScannedRow[],
  activeTab: TabKey,
  filterText: string,
  sortField: SortField,
  sortDir: SortDir,
): ScannedRow[] {
  let rows = activeTab === 'all' ? models.slice() : models.filter((m) => m.source === tabSourceFilter[activeTab]);
  if (filterText.trim() !== '') {
    const needle = filterText.toLowerCase();
    rows = rows.filter(
      (m) => m.name.toLowerCase().includes(needle) || m.primaryPath.toLowerCase().includes(needle),
    );
  }
  const compare =
    sortField === 'sizeBytes' || sortField === 'lastModified'
      ? (a: ScannedRow, b: ScannedRow) => a[sortField] - b[sortField]
      : (a: ScannedRow, b: ScannedRow) => collator.compare(a[sortField], b[sortField]);
  const sign = sortDir === 'asc' ? 1 : -1;
  // Array.prototype.sort is stable, so equal rows keep the scan's order in both directions.
  return rows.sort((a, b) => sign * compare(a, b));
}

export function nextSort(
  current: { sortField: SortField; sortDir: SortDir },
  field: SortField,
): { sortField: SortField; sortDir: SortDir } {
  if (field === current.sortField) {
    return { sortField: field, sortDir: current.sortDir === 'asc' ? 'desc' : 'asc' };
  }
  return { sortField: field, sortDir: field === 'sizeBytes' ? 'desc' : 'asc' };
}

export function toggleId(selected: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(selected);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

export function toggleAll(selected: ReadonlySet<string>, ids: readonly string[]): Set<string> {
  return selected.size === ids.length ? new Set() : new Set(ids);
}

/** Each model's place in a list, by id. */
export function positions(models: readonly ModelEntry[]): Map<string, number> {
  return new Map(models.map((m, i) => [m.id, i]));
}

/**
 * The models of `visible` that are selected, in its order. A selection much smaller than the list is found by place,
 * so that a click on one box of thousands of rows does not walk all of them.
 */
export function selectedIn<T extends ModelEntry>(
  visible: readonly T[],
  places: ReadonlyMap<string, number>,
  selected: ReadonlySet<string>,
): T[] {
  if (selected.size * 8 > visible.length) return visible.filter((m) => selected.has(m.id));
  const at: number[] = [];
  for (const id of selected) {
    const i = places.get(id);
    if (i !== undefined) at.push(i);
  }
  return at.sort((a, b) => a - b).map((i) => visible[i]);
}

export function removeIds(selected: ReadonlySet<string>, ids: readonly string[]): Set<string> {
  const next = new Set(selected);
  for (const id of ids) next.delete(id);
  return next;
}

/** Whether the header checkbox shows as ticked: only the sizes are compared, not the members. */
export function allSelected(selected: ReadonlySet<string>, rowCount: number): boolean {
  return rowCount > 0 && selected.size === rowCount;
}

export function summarize(models: readonly ModelEntry[]): ScanSummary {
  const summary = { ...emptySummary };
  for (const m of models) {
    const info = sourceInfo(m.source);
    if (info) summary[info.total] += m.reclaimableBytes;
  }
  summary.totalBytes = sources.reduce((sum, s) => sum + summary[s.total], 0);
  return summary;
}

/** Drops one scanned model and recomputes the per-source totals from what remains. */
export function removeModel(result: ScanResult | null, id: string): ScanResult | null {
  if (!result) return result;
  const models = result.models.filter((m) => m.id !== id);
  return { ...result, models, summary: summarize(models) };
}

export function buildTrashRows(entries: readonly TrashEntry[], activeTab: TabKey): TrashDisplayRow[] {
  if (activeTab !== 'all') return [];
  return entries.map((e) => {
    const first = e.originalPaths[0];
    return {
      id: `trash-display-${e.id}`,
      name: e.modelName,
      source: e.source ?? 'Loose',
      sizeBytes: e.sizeBytes,
      reclaimableBytes: e.sizeBytes,
      primaryPath: first ?? '',
      allPaths: e.originalPaths,
      lastModified: e.trashedAt,
      deleteRisk: 'Risky',
      quantization: null,
      description: `Was: ${shortenHomePath(first ?? 'unknown')}`,
      isLarge: false,
      partialHash: null,
      inTrash: true,
      trashEntryId: e.id,
    };
  });
}

export function ollamaRunning(models: readonly ScannedRow[]): boolean {
  return models.some((m) => m.source === 'Ollama' && m.deleteRisk === 'Risky');
}

/** The arguments of `move_to_trash` for a scanned row: the bytes sent are what removing it frees. */
export function trashArgs(m: ModelEntry): Record<string, unknown> {
  return {
    modelId: m.id,
    modelName: m.name,
    source: m.source,
    sizeBytes: m.reclaimableBytes,
    allPaths: m.allPaths,
  };
}

// The outcome of a trash whose every path was already gone: no error from the backend, so the page says why.
export const nothingTrashedMessage =
  'Nothing was moved to the Trash: the files are no longer there. Scan again to refresh the list.';

// The backend writes this prefix (kMovedToPrefix, src/scanner/scan_run.h); tests/test_scan_run.cpp keeps both equal.
const movedPrefix = 'Moved to ';

/** Where the data of a model that is only a link now lives: the backend counts such a model as freeing nothing. */
export function linkTarget(m: ModelEntry): string | null {
  return m.reclaimableBytes === 0 && m.description?.startsWith(movedPrefix) ? m.description.slice(movedPrefix.length) : null;
}

/** What one model's trash did: whether its row goes, and the notification that says so. */
export interface TrashNotice {
  removed: boolean;
  message: string;
  type: ToastType;
}

/**
 * Only a trash that took every path frees the model. One that took some paths and failed on others keeps the row
 * and the totals (the outcome has no sizes per path); the next scan shows what is left.
 */
export function trashNotice(m: ModelEntry, outcome: TrashOutcome): TrashNotice {
  if (outcome.success) {
    const target = linkTarget(m);
    const message = target
      ? `Moved the link to ${binName} · the data stays at ${target}`
      : `Moved to ${binName} · freed ${formatSize(m.reclaimableBytes)}`;
    return { removed: true, message, type: 'success' };
  }
  if (outcome.deletedPaths.length > 0) {
    const moved = `Moved ${outcome.deletedPaths.length} of ${m.allPaths.length} paths of ${displayText(m.name)}`;
    return { removed: false, message: `${moved} to the ${binName}: ${outcome.error ?? ''}`, type: 'error' };
  }
  return { removed: false, message: outcome.error || nothingTrashedMessage, type: 'error' };
}

export function countPhrase(n: number): string {
  return `${n} model${n === 1 ? '' : 's'}`;
}

export function sumReclaimable(models: readonly ModelEntry[]): number {
  return models.reduce((sum, m) => sum + m.reclaimableBytes, 0);
}
