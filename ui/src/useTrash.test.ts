import { describe, expect, it } from 'vitest';
import { entry } from './fixtures';
import { nothingTrashedMessage } from './model';
import { bulkTrashNotice, trashFailure, type BulkTrashStep } from './useTrash';

const a = entry({ id: 'a', name: 'llama3:8b', sizeBytes: 4_000_000_000, reclaimableBytes: 3_000_000_000 });
const b = entry({ id: 'b', name: 'mistral:7b', sizeBytes: 2_000_000_000 });
const c = entry({ id: 'c', name: 'phi\u202e3', sizeBytes: 500_000_000 });
const done = (model = a): BulkTrashStep => ({ model, error: null });
const failed = (model: typeof a, error: string): BulkTrashStep => ({ model, error });

describe('bulkTrashNotice', () => {
  it.each([
    {
      name: 'every model done: the success notice, freeing their reclaimable bytes',
      steps: [done(a), done(b)],
      message: 'Moved 2 models to Trash · freed 5.00 GB',
      type: 'success',
    },
    {
      name: 'some done: counts of both, the done bytes alone, and the first failure in selection order',
      steps: [failed(b, 'Permission denied (os error 13)'), done(a), failed(c, 'Read-only file system')],
      message: 'Moved 1 of 3 models to Trash · freed 3.00 GB; mistral:7b: Permission denied (os error 13)',
      type: 'error',
    },
    {
      name: 'one model, not done',
      steps: [failed(a, 'Operation not permitted (os error 1)')],
      message: 'Could not move llama3:8b to Trash: Operation not permitted (os error 1)',
      type: 'error',
    },
    {
      name: 'none of several done, with the name drawn as the table draws it',
      steps: [failed(c, 'gone'), failed(a, 'busy')],
      message: 'Moved 0 of 2 models to Trash; phi⟨U+202E⟩3: gone',
      type: 'error',
    },
  ])('$name', ({ steps, message, type }) => {
    expect(bulkTrashNotice(steps)).toEqual({ message, type });
  });
});

describe('trashFailure', () => {
  const two = entry({ id: 'two', allPaths: ['/m/a', '/m/b'] });
  it.each([
    { name: "the backend's reason", outcome: { success: false, deletedPaths: ['/m/a'], error: 'disk full' }, text: 'disk full' },
    { name: 'a partial trash without one', outcome: { success: false, deletedPaths: ['/m/a'], error: null }, text: 'only 1 of 2 paths were moved to the Trash' },
    { name: 'nothing moved and no reason', outcome: { success: false, deletedPaths: [], error: '' }, text: nothingTrashedMessage },
  ])('$name', ({ outcome, text }) => {
    expect(trashFailure(two, outcome)).toBe(text);
  });
});
