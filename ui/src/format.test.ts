import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  formatRelativeDate,
  formatSize,
  isNewerVersion,
  platformWords,
  shortenHomePath,
  sourceLabel,
} from './format';

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [999, '999 B'],
    [1_000, '1.0 KB'],
    [1_250, '1.3 KB'],
    [999_949, '999.9 KB'],
    [999_950, '1000.0 KB'],
    [999_999, '1000.0 KB'],
    [1_000_000, '1.0 MB'],
    [999_999_999, '1000.0 MB'],
    [1_000_000_000, '1.00 GB'],
    [1_005_000_000, '1.00 GB'],
    [1_125_000_000, '1.13 GB'],
    [14_200_000_000, '14.20 GB'],
    [1_500_000_000_000, '1500.00 GB'],
  ])('%d bytes read %s', (n, text) => {
    expect(formatSize(n)).toBe(text);
  });
});

describe('formatRelativeDate', () => {
  // Local noon, so that whole-day steps stay clear of midnight in any time zone.
  const now = new Date(2026, 11, 14, 12, 0, 0);
  const nowSec = now.getTime() / 1000;
  const hour = 3600;
  const day = 24 * hour;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(now);
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ['zero', 0, '—'],
    ['missing', undefined, '—'],
    ['23 hours ago', nowSec - 23 * hour, 'Today'],
    ['in the future', nowSec + 5 * day, 'Today'],
    ['1 day ago', nowSec - day, '1d ago'],
    ['6 days 23 hours ago', nowSec - 6 * day - 23 * hour, '6d ago'],
    ['7 days ago', nowSec - 7 * day, '1w ago'],
    ['29 days ago', nowSec - 29 * day, '4w ago'],
    ['30 days ago', nowSec - 30 * day, 'Nov 2026'],
    ['a year ago', new Date(2025, 0, 20).getTime() / 1000, 'Jan 2025'],
  ])('%s', (_name, t, text) => {
    expect(formatRelativeDate(t)).toBe(text);
  });
});

describe('isNewerVersion', () => {
  it.each([
    ['0.3.1', '0.3.0', true],
    ['0.3.0', '0.3.0', false],
    ['0.2.9', '0.3.0', false],
    ['0.10.0', '0.9.0', true],
    ['1.0', '0.3.0', true],
    ['0.3', '0.3.0', false],
    ['0.4.0-beta', '0.3.0', true],
    ['0.3.1-beta', '0.3.0', false],
    ['0.3.0.1', '0.3.0', false],
    [' 0 . 4 . 0 ', '0.3.0', true],
    ['0..1', '0.0.0', true],
    ['', '0.3.0', false],
    ['garbage', '0.3.0', false],
    ['1e1.0.0', '0.3.0', false],
  ])('%j newer than %j: %s', (a, b, newer) => {
    expect(isNewerVersion(a, b)).toBe(newer);
  });
});

describe('sourceLabel', () => {
  it.each([
    ['Ollama', 'Ollama'],
    ['LmStudio', 'LM Studio'],
    ['HuggingFace', 'HuggingFace'],
    ['Loose', 'Loose File'],
    ['Whisper', 'Whisper'],
    ['ComfyUi', 'ComfyUI'],
    ['CodingCache', 'AI Cache'],
    ['Custom', 'Custom'],
    ['Mystery', 'Mystery'],
    ['constructor', 'constructor'],
  ])('%s reads %s', (source, label) => {
    expect(sourceLabel(source)).toBe(label);
  });
});

describe('shortenHomePath', () => {
  it.each([
    ['C:\\Users\\ana\\models\\x.gguf', '~\\models\\x.gguf'],
    ['c:\\Users\\ana\\x', '~\\x'],
    ['/home/ana/x', '~/x'],
    ['/home/bob/.cache/whisper/tiny.pt', '~/.cache/whisper/tiny.pt'],
    ['/Users/ana/Downloads/m.gguf', '~/Downloads/m.gguf'],
    ['C:\\users\\ana\\x', 'C:\\users\\ana\\x'],
    ['C:/Users/ana/x', 'C:/Users/ana/x'],
    ['C:\\Users\\ana', 'C:\\Users\\ana'],
    ['D:\\Models\\x', 'D:\\Models\\x'],
    ['/home/ana', '/home/ana'],
    ['/home//x', '/home//x'],
    ['/Home/ana/x', '/Home/ana/x'],
    ['/mnt/home/ana/x', '/mnt/home/ana/x'],
    ['', ''],
  ])('%s becomes %s', (path, short) => {
    expect(shortenHomePath(path)).toBe(short);
  });
});

describe('platform words', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120', 'Recycle Bin', 'Show in File Explorer', 'Delete'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'Trash', 'Reveal in Finder', 'Trash'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Trash', 'Show in file manager', 'Trash'],
    ['', 'Trash', 'Show in file manager', 'Trash'],
  ])('%s', (ua, binName, revealTooltip, trashCaption) => {
    expect(platformWords(ua)).toEqual({ binName, revealTooltip, trashCaption });
  });
});
