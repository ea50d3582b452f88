import { describe, expect, it } from 'vitest';
import { entry, rows, scanOf } from './fixtures';
import {
  allSelected,
  buildTrashRows,
  computeTabCounts,
  countPhrase,
  markDuplicates,
  nextSort,
  positions,
  removeIds,
  removeModel,
  selectedIn,
  selectVisible,
  toggleAll,
  toggleId,
  nothingTrashedMessage,
  trashArgs,
  trashNotice,
} from './model';
import type { ModelEntry, ModelSource, SortDir, SortField, TabKey, TrashEntry, TrashOutcome } from './types';

describe('markDuplicates', () => {
  const cases: Array<{ name: string; models: ModelEntry[]; dup: boolean[] }> = [
    {
      name: 'equal sizes just under the threshold are not duplicates',
      models: [entry({ id: 'a', sizeBytes: 49_999_999 }), entry({ id: 'b', sizeBytes: 49_999_999 })],
      dup: [false, false],
    },
    {
      name: 'equal sizes at the threshold without hashes are duplicates',
      models: [entry({ id: 'a', sizeBytes: 50_000_000 }), entry({ id: 'b', sizeBytes: 50_000_000 })],
      dup: [true, true],
    },
    {
      name: 'the same hash matches whatever the sizes',
      models: [
        entry({ id: 'a', sizeBytes: 60_000_000, partialHash: '00ff00ff00ff00ff' }),
        entry({ id: 'b', sizeBytes: 90_000_000, partialHash: '00ff00ff00ff00ff' }),
        entry({ id: 'c', sizeBytes: 60_000_000, partialHash: '1111111111111111' }),
      ],
      dup: [true, true, false],
    },
    {
      name: 'a hashed model never matches an unhashed one of the same size',
      models: [
        entry({ id: 'a', sizeBytes: 70_000_000, partialHash: 'abcdefabcdefabcd' }),
        entry({ id: 'b', sizeBytes: 70_000_000 }),
      ],
      dup: [false, false],
    },
    {
      name: 'small models with a shared hash are never duplicates',
      models: [
        entry({ id: 'a', sizeBytes: 10, partialHash: 'abcdefabcdefabcd' }),
        entry({ id: 'b', sizeBytes: 60_000_000, partialHash: 'abcdefabcdefabcd' }),
      ],
      dup: [false, false],
    },
  ];
  it.each(cases)('$name', ({ models, dup }) => {
    const marked = markDuplicates(models);
    expect(marked.map((m) => m.isDuplicate)).toEqual(dup);
    expect(marked.map((m) => m.id)).toEqual(models.map((m) => m.id));
  });

  it('gives the empty list without a result', () => {
    expect(markDuplicates(undefined)).toEqual([]);
  });

  it('keeps the row of a model whose mark stays and remarks the one whose twin went', () => {
    const [a, b, c] = [
      entry({ id: 'a', sizeBytes: 50_000_000 }),
      entry({ id: 'b', sizeBytes: 50_000_000 }),
      entry({ id: 'c', sizeBytes: 60_000_000 }),
    ];
    const before = markDuplicates([a, b, c]);
    const after = markDuplicates([a, c]);
    expect(after.map((m) => m.isDuplicate)).toEqual([false, false]);
    expect(after[0]).not.toBe(before[0]);
    expect(after[1]).toBe(before[2]);
  });
});

describe('selectVisible', () => {
  const scanned = rows([
    entry({ id: 'a', name: 'Alpha Q4', source: 'Loose', sizeBytes: 300, lastModified: 30 }),
    entry({ id: 'b', name: 'beta', source: 'Whisper', sizeBytes: 100, lastModified: 10, primaryPath: '/x/My Models/b.bin' }),
    entry({ id: 'c', name: 'Gamma', source: 'CodingCache', sizeBytes: 300, lastModified: 20 }),
    entry({ id: 'd', name: 'delta', source: 'LmStudio', sizeBytes: 200, lastModified: 20, description: 'alpha in text' }),
  ]);
  const ids = (tab: TabKey, filter: string, field: SortField = 'sizeBytes', dir: SortDir = 'desc') =>
    selectVisible(scanned, tab, filter, field, dir).map((m) => m.id);

  it.each([
    ['every row, largest first, ties in scan order', 'all', '', 'sizeBytes', 'desc', ['a', 'c', 'd', 'b']],
    ['smallest first, ties in scan order', 'all', '', 'sizeBytes', 'asc', ['b', 'd', 'a', 'c']],
    ['oldest first', 'all', '', 'lastModified', 'asc', ['b', 'c', 'd', 'a']],
    ['newest first, ties keep scan order', 'all', '', 'lastModified', 'desc', ['a', 'c', 'd', 'b']],
    ['name ignores case', 'all', '', 'name', 'asc', ['a', 'b', 'd', 'c']],
    ['source compares names, not labels', 'all', '', 'source', 'asc', ['c', 'd', 'a', 'b']],
    ['one tab', 'whisper', '', 'sizeBytes', 'desc', ['b']],
    ['filter is case-insensitive on the name', 'all', 'ALPHA', 'sizeBytes', 'desc', ['a']],
    ['filter searches the path', 'all', 'my models', 'sizeBytes', 'desc', ['b']],
    ['spaces only filter nothing', 'all', '   ', 'sizeBytes', 'desc', ['a', 'c', 'd', 'b']],
    ['a leading space must match too', 'all', ' q4', 'sizeBytes', 'desc', ['a']],
    ['a leading space that matches nothing', 'all', ' alpha', 'sizeBytes', 'desc', []],
    ['tab and filter together', 'loose', 'gamma', 'sizeBytes', 'desc', []],
  ] as const)('%s', (_name, tab, filter, field, dir, expected) => {
    expect(ids(tab, filter, field, dir)).toEqual(expected);
  });

  it('leaves the scan order of its input alone', () => {
    selectVisible(scanned, 'all', '', 'name', 'desc');
    expect(scanned.map((m) => m.id)).toEqual(['a', 'b', 'c', 'd']);
  });
});

describe('nextSort', () => {
  it.each([
    ['a new numeric field starts largest first', 'name', 'asc', 'sizeBytes', 'desc'],
    ['Modified starts oldest first', 'sizeBytes', 'desc', 'lastModified', 'asc'],
    ['Name starts ascending', 'sizeBytes', 'desc', 'name', 'asc'],
    ['Source starts ascending', 'name', 'desc', 'source', 'asc'],
    ['the same field flips', 'sizeBytes', 'desc', 'sizeBytes', 'asc'],
    ['and flips back', 'lastModified', 'asc', 'lastModified', 'desc'],
  ] as const)('%s', (_n, field, dir, clicked, expectedDir) => {
    expect(nextSort({ sortField: field, sortDir: dir }, clicked)).toEqual({ sortField: clicked, sortDir: expectedDir });
  });
});

describe('selection', () => {
  it.each([
    ['selects all when some are selected', ['a'], ['a', 'b', 'c'], ['a', 'b', 'c']],
    ['empties when the sizes match', ['a', 'b', 'c'], ['a', 'b', 'c'], []],
    ['sizes alone count: a stale id still ticks', ['a', 'b', 'old'], ['a', 'b', 'c'], []],
    ['replaces ids outside the list', ['old'], ['a', 'b'], ['a', 'b']],
    ['from empty', [], ['a'], ['a']],
  ])('toggleAll %s', (_n, before, list, after) => {
    expect([...toggleAll(new Set(before), list)].sort()).toEqual(after);
  });

  it('toggle adds and removes one id', () => {
    const once = toggleId(new Set(['a']), 'b');
    expect([...once]).toEqual(['a', 'b']);
    expect([...toggleId(once, 'a')]).toEqual(['b']);
  });

  // A few ids are looked up by place, many are filtered for: both give the list's order.
  it.each([
    ['a few, given out of order, with one not in the list', ['m70', 'm3', 'gone', 'm41']],
    ['most of the list', Array.from({ length: 60 }, (_, i) => `m${99 - i}`)],
    ['none', []],
  ])('selectedIn finds %s in the list order', (_n, ids) => {
    const list = rows(Array.from({ length: 100 }, (_, i) => entry({ id: `m${i}` })));
    const selected = new Set(ids);
    expect(selectedIn(list, positions(list), selected)).toEqual(list.filter((m) => selected.has(m.id)));
  });

  it('removeIds drops only the given ids', () => {
    expect([...removeIds(new Set(['a', 'b', 'c']), ['b', 'x'])]).toEqual(['a', 'c']);
  });

  it.each([
    [[], 0, false],
    [['a', 'b', 'old'], 3, true],
    [['a'], 3, false],
  ])('header checkbox for %j over %d rows: %s', (ids, rowCount, ticked) => {
    expect(allSelected(new Set(ids), rowCount)).toBe(ticked);
  });
});

describe('removeModel', () => {
  const result = scanOf([
    entry({ id: 'o1', source: 'Ollama', sizeBytes: 5_000, reclaimableBytes: 3_000 }),
    entry({ id: 'o2', source: 'Ollama', sizeBytes: 2_000 }),
    entry({ id: 'w', source: 'Whisper', sizeBytes: 700 }),
    entry({ id: 'x', source: 'Unheard' as ModelSource, sizeBytes: 11 }),
  ]);
  result.errors = ['one error line'];

  it('recomputes the totals from reclaimable bytes of what remains', () => {
    const after = removeModel(result, 'o2')!;
    expect(after.models.map((m) => m.id)).toEqual(['o1', 'w', 'x']);
    expect(after.summary).toMatchObject({ ollamaBytes: 3_000, whisperBytes: 700, totalBytes: 3_700 });
    expect(after.errors).toEqual(['one error line']);
  });

  it('makes the total of a source 0 when its last model goes', () => {
    const after = removeModel(result, 'w')!;
    expect(after.summary.whisperBytes).toBe(0);
    expect(after.summary.totalBytes).toBe(5_000);
  });

  it('leaves zero totals when every model goes', () => {
    let r = removeModel(result, 'o1');
    for (const id of ['o2', 'w', 'x']) r = removeModel(r, id);
    expect(r!.models).toEqual([]);
    expect(Object.values(r!.summary).every((v) => v === 0)).toBe(true);
  });

  it('does nothing without a result or with an unknown id', () => {
    expect(removeModel(null, 'o1')).toBeNull();
    expect(removeModel(result, 'nope')!.models).toHaveLength(4);
  });
});

describe('tab counts', () => {
  it('counts per tab key, zero included', () => {
    const counts = computeTabCounts(
      rows([
        entry({ id: 'a', source: 'Loose' }),
        entry({ id: 'b', source: 'Loose' }),
        entry({ id: 'c', source: 'CodingCache' }),
        entry({ id: 'd', source: 'Odd' as ModelSource }),
      ]),
    );
    expect(counts).toEqual({
      all: 4,
      ollama: 0,
      lmstudio: 0,
      huggingface: 0,
      comfyui: 0,
      whisper: 0,
      loose: 2,
      coding: 1,
      custom: 0,
    });
  });
});

describe('buildTrashRows', () => {
  const entries: TrashEntry[] = [
    {
      id: 'loose-a-1700000000000000000',
      modelName: 'a.gguf',
      originalPaths: ['/home/ana/Downloads/a.gguf', '/home/ana/Downloads/a.json'],
      trashedPaths: ['', ''],
      trashedAt: 1_700_000_000,
      sizeBytes: 4_000,
      source: 'Whisper',
    },
    { id: 'e2', modelName: 'gone', originalPaths: [], trashedAt: 5, sizeBytes: 1 },
  ];

  it('makes model-shaped rows on All, in list order', () => {
    expect(buildTrashRows(entries, 'all')).toEqual([
      {
        id: 'trash-display-loose-a-1700000000000000000',
        name: 'a.gguf',
        source: 'Whisper',
        sizeBytes: 4_000,
        reclaimableBytes: 4_000,
        primaryPath: '/home/ana/Downloads/a.gguf',
        allPaths: ['/home/ana/Downloads/a.gguf', '/home/ana/Downloads/a.json'],
        lastModified: 1_700_000_000,
        deleteRisk: 'Risky',
        quantization: null,
        description: 'Was: ~/Downloads/a.gguf',
        isLarge: false,
        partialHash: null,
        inTrash: true,
        trashEntryId: 'loose-a-1700000000000000000',
      },
      expect.objectContaining({ source: 'Loose', primaryPath: '', description: 'Was: unknown' }),
    ]);
  });

  it('gives nothing on other tabs', () => {
    expect(buildTrashRows(entries, 'whisper')).toEqual([]);
  });
});

describe('trash outcome and notification words', () => {
  const model = entry({ id: 'hf-m', name: 'org/m', sizeBytes: 2_000_000_000, allPaths: ['/h/a', '/h/b'] });
  const link = { ...model, reclaimableBytes: 0, description: 'Moved to /mnt/ext/org/m' };
  const done: TrashOutcome = { success: true, deletedPaths: ['/h/a', '/h/b'], error: null };
  const cases: Array<{ name: string; m: ModelEntry; outcome: TrashOutcome; removed: boolean; message: string; type: string }> = [
    { name: 'every path taken', m: model, outcome: done, removed: true, message: 'Moved to Trash · freed 2.00 GB', type: 'success' },
    {
      name: 'a link, whose data stays where it was moved',
      m: link,
      outcome: done,
      removed: true,
      message: 'Moved the link to Trash · the data stays at /mnt/ext/org/m',
      type: 'success',
    },
    {
      name: 'a model that frees something is no link, whatever its description',
      m: { ...model, description: 'Moved to /mnt/ext/org/m' },
      outcome: done,
      removed: true,
      message: 'Moved to Trash · freed 2.00 GB',
      type: 'success',
    },
    {
      name: 'a model that frees nothing without a link description',
      m: { ...model, reclaimableBytes: 0, description: 'Shared layers' },
      outcome: done,
      removed: true,
      message: 'Moved to Trash · freed 0 B',
      type: 'success',
    },
    {
      name: 'some paths taken: nothing is claimed and the row stays',
      m: model,
      outcome: { success: false, deletedPaths: ['/h/b'], error: 'Could not trash /h/a: Permission denied' },
      removed: false,
      message: 'Moved 1 of 2 paths of org/m to the Trash: Could not trash /h/a: Permission denied',
      type: 'error',
    },
    {
      name: 'every path taken but the restore log not saved',
      m: model,
      outcome: { success: false, deletedPaths: ['/h/a', '/h/b'], error: 'Trashed, but the restore log could not be saved: x' },
      removed: false,
      message: 'Moved 2 of 2 paths of org/m to the Trash: Trashed, but the restore log could not be saved: x',
      type: 'error',
    },
    {
      name: 'nothing taken, with the backend message',
      m: model,
      outcome: { success: false, deletedPaths: [], error: 'Could not trash /h/a: x' },
      removed: false,
      message: 'Could not trash /h/a: x',
      type: 'error',
    },
    {
      name: 'nothing taken and no message: every path was gone',
      m: model,
      outcome: { success: false, deletedPaths: [], error: null },
      removed: false,
      message: nothingTrashedMessage,
      type: 'error',
    },
  ];
  it.each(cases)('$name', ({ m, outcome, removed, message, type }) => {
    expect(trashNotice(m, outcome)).toEqual({ removed, message, type });
  });

  it('sends the reclaimable bytes, not the size', () => {
    const m = entry({ id: 'ollama-x', name: 'x', source: 'Ollama', sizeBytes: 9_000, reclaimableBytes: 1_000 });
    expect(trashArgs(m)).toEqual({
      modelId: 'ollama-x',
      modelName: 'x',
      source: 'Ollama',
      sizeBytes: 1_000,
      allPaths: m.allPaths,
    });
  });

  it.each([
    [0, '0 models'],
    [1, '1 model'],
    [2, '2 models'],
  ])('count phrase of %d', (n, text) => {
    expect(countPhrase(n)).toBe(text);
  });
});
