import { expect, it } from 'vitest';
import { summarySegments } from './components/DiskSummaryBar';
import { tabDefinitions } from './components/SourceTabs';
import { computeTabCounts, summarize } from './model';
import { entry, rows } from './fixtures';
import { buildReport } from './report';
import type { ModelSource } from './types';

// The tabs list loose files before AI caches; the summary bar and the report's storage table the other way round.
it('each view of the sources keeps its own order and labels', () => {
  expect(tabDefinitions.map((t) => `${t.key}:${t.label}`)).toEqual([
    'all:All',
    'ollama:Ollama',
    'lmstudio:LM Studio',
    'huggingface:HuggingFace',
    'comfyui:ComfyUI',
    'whisper:Whisper',
    'loose:Loose Files',
    'coding:AI Caches',
    'custom:Custom',
  ]);
  expect(summarySegments.map((s) => `${s.key}:${s.bytes}:${s.label}`)).toEqual([
    'ollama:ollamaBytes:Ollama',
    'lmstudio:lmStudioBytes:LM Studio',
    'huggingface:huggingFaceBytes:HuggingFace',
    'comfyui:comfyUiBytes:ComfyUI',
    'whisper:whisperBytes:Whisper',
    'coding:codingCacheBytes:AI Caches',
    'loose:looseBytes:Loose Files',
    'custom:customBytes:Custom',
  ]);
  const sources: ModelSource[] = ['Ollama', 'LmStudio', 'HuggingFace', 'ComfyUi', 'Whisper', 'Loose', 'CodingCache', 'Custom'];
  const models = rows(sources.map((source, i) => entry({ id: source, source, sizeBytes: (i + 1) * 1_000_000 })));
  const storage = buildReport(models, summarize(models), computeTabCounts(models), 'https://tarnwell.app')
    .split('\n')
    .slice(10, 18);
  expect(storage).toEqual([
    '| Ollama | 1 | 1.0 MB |',
    '| LM Studio | 1 | 2.0 MB |',
    '| HuggingFace | 1 | 3.0 MB |',
    '| ComfyUI | 1 | 4.0 MB |',
    '| Whisper | 1 | 5.0 MB |',
    '| AI Caches | 1 | 7.0 MB |',
    '| Loose Files | 1 | 6.0 MB |',
    '| Custom Folders | 1 | 8.0 MB |',
  ]);
});
