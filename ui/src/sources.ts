// Every source the scanners report, with all that the page says of it, in the order of the tabs.
import type { ScanSummary } from './types';

export interface SourceInfo {
  /** The `ModelSource` name as the backend writes it. */
  readonly source: string;
  /** Key of the source's tab, summary segment and legend entry. */
  readonly key: string;
  /** The source's total in the scan summary. */
  readonly total: keyof ScanSummary;
  /** Singular label of a row's Source column. */
  readonly label: string;
  /** Plural label of the tabs and the summary legend. */
  readonly groupLabel: string;
  /** Label of the report's storage table. */
  readonly reportLabel: string;
  /** Place in the summary bar and the report's storage table, which put AI caches before loose files. */
  readonly storageOrder: number;
}

export const sources = [
  { source: 'Ollama', key: 'ollama', total: 'ollamaBytes', label: 'Ollama', groupLabel: 'Ollama', reportLabel: 'Ollama', storageOrder: 1 },
  { source: 'LmStudio', key: 'lmstudio', total: 'lmStudioBytes', label: 'LM Studio', groupLabel: 'LM Studio', reportLabel: 'LM Studio', storageOrder: 2 },
  { source: 'HuggingFace', key: 'huggingface', total: 'huggingFaceBytes', label: 'HuggingFace', groupLabel: 'HuggingFace', reportLabel: 'HuggingFace', storageOrder: 3 },
  { source: 'ComfyUi', key: 'comfyui', total: 'comfyUiBytes', label: 'ComfyUI', groupLabel: 'ComfyUI', reportLabel: 'ComfyUI', storageOrder: 4 },
  { source: 'Whisper', key: 'whisper', total: 'whisperBytes', label: 'Whisper', groupLabel: 'Whisper', reportLabel: 'Whisper', storageOrder: 5 },
  { source: 'Loose', key: 'loose', total: 'looseBytes', label: 'Loose File', groupLabel: 'Loose Files', reportLabel: 'Loose Files', storageOrder: 7 },
  { source: 'CodingCache', key: 'coding', total: 'codingCacheBytes', label: 'AI Cache', groupLabel: 'AI Caches', reportLabel: 'AI Caches', storageOrder: 6 },
  { source: 'Custom', key: 'custom', total: 'customBytes', label: 'Custom', groupLabel: 'Custom', reportLabel: 'Custom Folders', storageOrder: 8 },
] as const satisfies readonly SourceInfo[];

export type ModelSource = (typeof sources)[number]['source'];
export type SourceKey = (typeof sources)[number]['key'];

/** The sources in the order of the summary bar and the report's storage table. */
export const storageSources: readonly SourceInfo[] = [...sources].sort((a, b) => a.storageOrder - b.storageOrder);

const bySource: ReadonlyMap<string, SourceInfo> = new Map(sources.map((s) => [s.source, s]));

/** The record of a `ModelSource` name; none for a name the page does not know. */
export function sourceInfo(source: string): SourceInfo | undefined {
  return bySource.get(source);
}
