// Small pure helpers for how the page writes sizes, ages, sources and paths, and its platform words.
import { version } from '../package.json';
import { sourceInfo, sources } from './sources';
import type { TabKey } from './types';

/** The page's own version, read from package.json when the page is built. */
export const uiVersion: string = version;

export function formatSize(n: number): string {
  if (n < 1_000) return `${n} B`;
  if (n < 1_000_000) return `${(n / 1_000).toFixed(1)} KB`;
  if (n < 1_000_000_000) return `${(n / 1_000_000).toFixed(1)} MB`;
  return `${(n / 1_000_000_000).toFixed(2)} GB`;
}

const DAY_MS = 86_400_000;
const monthYear = new Intl.DateTimeFormat('en-US', { month: 'short', year: 'numeric' });
// Formatting a date costs far more than reading its month, and a table of thousands of rows holds few months.
const monthYearTexts = new Map<number, string>();

export function formatRelativeDate(t: number | null | undefined): string {
  if (!t) return '—';
  const days = Math.floor((Date.now() - t * 1000) / DAY_MS);
  if (days < 1) return 'Today';
  if (days <= 6) return `${days}d ago`;
  if (days <= 29) return `${Math.floor(days / 7)}w ago`;
  const date = new Date(t * 1000);
  const month = date.getFullYear() * 12 + date.getMonth();
  let text = monthYearTexts.get(month);
  if (text === undefined) monthYearTexts.set(month, (text = monthYear.format(date)));
  return text;
}

export function sourceLabel(source: string): string {
  return sourceInfo(source)?.label ?? source;
}

export function shortenHomePath(path: string): string {
  return path
    .replace(/^\/Users\/[^/]+\//, '~/')
    .replace(/^\/home\/[^/]+\//, '~/')
    .replace(/^[A-Za-z]:\\Users\\[^\\]+\\/, '~\\');
}

// A part of a version: a number, NaN for text that is no number, undefined when absent.
type VersionPart = number | undefined;

function versionParts(v: string): VersionPart[] {
  const parts = v.split('.').slice(0, 3);
  const read = (p: string): number => {
    const s = p.trim();
    if (s === '') return 0;
    return /^[0-9]+$/.test(s) ? Number(s) : NaN;
  };
  return [0, 1, 2].map((i) => (i < parts.length ? read(parts[i]) : undefined));
}

function partGreater(a: VersionPart, b: VersionPart): boolean {
  return a !== undefined && b !== undefined && a > b;
}

/** Whether version a is newer than version b, comparing major, minor and patch as numbers. */
export function isNewerVersion(a: string, b: string): boolean {
  const pa = versionParts(a);
  const pb = versionParts(b);
  for (let i = 0; i < 2; i++) {
    // NaN !== NaN, so a part that is no number always counts as different and never as greater.
    if (pa[i] !== pb[i]) return partGreater(pa[i], pb[i]);
  }
  return partGreater(pa[2], pb[2]);
}

export interface PlatformWords {
  binName: string;
  revealTooltip: string;
  trashCaption: string;
}

export function platformWords(userAgent: string): PlatformWords {
  const isWindows = userAgent.includes('Windows');
  const isMac = userAgent.includes('Macintosh');
  return {
    binName: isWindows ? 'Recycle Bin' : 'Trash',
    revealTooltip: isWindows ? 'Show in File Explorer' : isMac ? 'Reveal in Finder' : 'Show in file manager',
    trashCaption: isWindows ? 'Delete' : 'Trash',
  };
}

const words = platformWords(typeof navigator === 'undefined' ? '' : (navigator.userAgent ?? ''));
export const { binName, revealTooltip, trashCaption } = words;

export const tabSourceFilter: Readonly<Record<TabKey, string>> = {
  all: '',
  ...(Object.fromEntries(sources.map((s) => [s.key, s.source])) as Record<Exclude<TabKey, 'all'>, string>),
};
