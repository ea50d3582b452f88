import { afterEach, describe, expect, it, vi } from 'vitest';
import { announce } from './announce';

afterEach(() => vi.unstubAllGlobals());

describe('announce', () => {
  it.each([
    ['a plain browser', {}],
    ['a window with the command bridge only', { webkit: { messageHandlers: { tarnwell: {} } } }],
  ])('does nothing in %s', (_, win) => {
    vi.stubGlobal('window', win);
    expect(() => announce('Moved to Trash · freed 2.15 GB')).not.toThrow();
  });

  it('hands each text to the window as it is', () => {
    const postMessage = vi.fn(() => Promise.resolve(undefined));
    vi.stubGlobal('window', { webkit: { messageHandlers: { announce: { postMessage } } } });
    announce('Moved to Trash · freed 2.15 GB');
    announce('');
    expect(postMessage.mock.calls).toEqual([[{ text: 'Moved to Trash · freed 2.15 GB' }]]);
  });
});
