import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke } from './invoke';

/** A bridge that answers every call as the window's does: with JSON text, or by rejecting with an Error. */
function bridge(answer: () => Promise<unknown>) {
  const postMessage = vi.fn(answer);
  vi.stubGlobal('window', { webkit: { messageHandlers: { tarnwell: { postMessage } } } });
  return postMessage;
}

afterEach(() => vi.unstubAllGlobals());

describe('invoke', () => {
  it.each([
    ['null', null],
    ['"/home/ann/Mödels \\"x\\"\\u2028"', '/home/ann/Mödels "x"\u2028'],
    ['[]', []],
    [
      '{"models":[{"id":"a","sizeBytes":9007199254740991}],"errors":[]}',
      { models: [{ id: 'a', sizeBytes: 9007199254740991 }], errors: [] },
    ],
    ['false', false],
  ])('resolves with the value of the answer %s', async (text, value) => {
    const post = bridge(() => Promise.resolve(text));
    await expect(invoke('scan_all', { includeLoose: true })).resolves.toEqual(value);
    expect(post).toHaveBeenCalledWith({ cmd: 'scan_all', args: { includeLoose: true } });
  });

  it.each([
    [
      'a failed command',
      () => Promise.reject(new Error('Cannot restore /a "b":\nPermission denied')),
      'Cannot restore /a "b":\nPermission denied',
    ],
    ['an answer that is not JSON text', () => Promise.resolve('{"models": ['), 'The answer could not be read'],
    ['an answer that is a value, not text', () => Promise.resolve({ models: [] }), 'The answer could not be read'],
  ])('rejects on %s with a message string', async (_, answer, message) => {
    bridge(answer);
    await expect(invoke('restore_from_trash', { entryId: 'x' })).rejects.toBe(message);
  });

  it('rejects when there is no bridge', async () => {
    vi.stubGlobal('window', {});
    await expect(invoke('scan_all')).rejects.toBe('The backend bridge is not available');
  });
});
