// Records that cross the bridge, as the backend writes them, and the page's own records.

import type { ModelSource, SourceKey } from './sources';

export type { ModelSource };

/** How risky removing a model is; the backend names no other value, and the page draws any other as `Unknown`. */
export type DeleteRisk = 'Safe' | 'Risky' | 'Unknown';

export interface ModelEntry {
  id: string;
  name: string;
  source: ModelSource;
  sizeBytes: number;
  reclaimableBytes: number;
  primaryPath: string;
  allPaths: string[];
  lastModified: number;
  deleteRisk: DeleteRisk;
  quantization: string | null;
  description: string | null;
  isLarge: boolean;
  partialHash: string | null;
}

export interface ScanSummary {
  ollamaBytes: number;
  lmStudioBytes: number;
  huggingFaceBytes: number;
  looseBytes: number;
  whisperBytes: number;
  comfyUiBytes: number;
  codingCacheBytes: number;
  customBytes: number;
  totalBytes: number;
}

export interface ScanResult {
  models: ModelEntry[];
  summary: ScanSummary;
  errors: string[];
}

export interface TrashEntry {
  id: string;
  modelName: string;
  originalPaths: string[];
  trashedPaths?: string[];
  trashedAt: number;
  sizeBytes: number;
  source?: ModelSource | null;
}

export interface TrashOutcome {
  success: boolean;
  deletedPaths: string[];
  error: string | null;
}

export interface MoveResult {
  success: boolean;
  movedTo: string[];
  symlinksCreated: string[];
  freedBytes: number;
  error: string | null;
}

export interface UpdateInfo {
  version: string;
  notes?: string | null;
  download_url: string;
}

export type ToastType = 'success' | 'error' | 'info';

export interface ToastMessage {
  message: string;
  type: ToastType;
}

export type ShowToast = (message: string, type?: ToastType) => void;

/** What the row flows (trash, move) need of the page: the selection, the rows, notices and focus. */
export interface RowFlowDeps {
  selectedModels: readonly ScannedRow[];
  removeModel: (id: string) => void;
  removeIds: (ids: string[]) => void;
  clear: () => void;
  showToast: ShowToast;
  setIsDeleting: (busy: boolean) => void;
  /** Puts focus back in the table once the footer that held it has gone. */
  focusTable: () => void;
}

/** A scanned model with its duplicate mark. */
export interface ScannedRow extends ModelEntry {
  isDuplicate: boolean;
  inTrash?: undefined;
}

/** A trashed entry drawn in the model table after the scanned rows: a row of model shape. */
export type TrashDisplayRow = Omit<ModelEntry, 'quantization' | 'description' | 'isLarge' | 'partialHash'> & {
  quantization: null;
  description: string;
  isLarge: false;
  partialHash: null;
  inTrash: true;
  trashEntryId: string;
};

export type TableRow = ScannedRow | TrashDisplayRow;

export type TabKey = 'all' | SourceKey;

export type TabCounts = Record<TabKey, number>;

export type SortField = 'sizeBytes' | 'lastModified' | 'name' | 'source';
export type SortDir = 'asc' | 'desc';
