// Small builders for the page's tests.
import type { ModelEntry, ScanResult, ScannedRow } from './types';
import { markDuplicates, summarize } from './model';

export function entry(over: Partial<ModelEntry> & { id: string }): ModelEntry {
  const sizeBytes = over.sizeBytes ?? 1_000_000;
  return {
    name: over.id,
    source: 'Loose',
    sizeBytes,
    reclaimableBytes: sizeBytes,
    primaryPath: `/home/ana/Downloads/${over.id}.gguf`,
    allPaths: [over.primaryPath ?? `/home/ana/Downloads/${over.id}.gguf`],
    lastModified: 0,
    deleteRisk: 'Safe',
    quantization: null,
    description: null,
    isLarge: sizeBytes > 10_000_000_000,
    partialHash: null,
    ...over,
  };
}

export function scanOf(models: ModelEntry[]): ScanResult {
  return { models, summary: summarize(models), errors: [] };
}

export function rows(models: ModelEntry[]): ScannedRow[] {
  return markDuplicates(models);
}
