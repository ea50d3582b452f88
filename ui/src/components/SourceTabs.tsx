import { useLayoutEffect, useRef } from 'preact/hooks';
import { sources } from '../sources';
import type { TabCounts, TabKey } from '../types';

export const tabDefinitions: ReadonlyArray<{ key: TabKey; label: string }> = [
  { key: 'all', label: 'All' },
  ...sources.map((s) => ({ key: s.key, label: s.groupLabel })),
];

interface Props {
  active: TabKey;
  counts: TabCounts;
  onChange: (key: TabKey) => void;
  onAddCustomFolder: () => void;
}

/**
 * The tabs, a tab list, and "+ Folder" after it. A tab whose count changes is a new element: a screen reader keeps
 * the name it read of an element (WebKitGTK says no name changed), so the old one would go on reading "All 5"
 * after a trash left 4.
 */
export function SourceTabs({ active, counts, onChange, onAddCustomFolder }: Props) {
  const listRef = useRef<HTMLDivElement>(null);
  // The tab that holds focus: when a drawing takes it out, its new element gets the focus.
  const focusedRef = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const old = focusedRef.current;
    if (old === null || old.isConnected) return;
    focusedRef.current = null;
    if (document.activeElement !== null && document.activeElement !== document.body) return;
    listRef.current?.querySelector<HTMLElement>(`[data-tab="${old.dataset.tab}"]`)?.focus();
  });
  return (
    <div class="tabs">
      <div
        ref={listRef}
        class="tabs__list"
        role="tablist"
        aria-label="Sources"
        onFocusIn={(e) => (focusedRef.current = e.target as HTMLElement)}
        // Focus that leaves for elsewhere is not given back. A tab taken out of the page loses it too, with no
        // element to go to, before the drawing above gives it to the new tab: one still in the page just after
        // lost it to a click outside.
        onFocusOut={(e) => {
          const left = e.target as HTMLElement;
          if (e.relatedTarget !== null) focusedRef.current = null;
          else
            setTimeout(() => {
              if (focusedRef.current === left && left.isConnected) focusedRef.current = null;
            }, 0);
        }}
      >
        {tabDefinitions.map((t) => (
          <button
            key={`${t.key} ${counts[t.key]}`}
            type="button"
            role="tab"
            aria-selected={t.key === active}
            data-tab={t.key}
            class={t.key === active ? 'tab tab--active' : 'tab'}
            onClick={() => onChange(t.key)}
          >
            {t.label}
            <span class="tab__count">{counts[t.key]}</span>
          </button>
        ))}
      </div>
      <button type="button" class="tab tab--add" title="Add a custom folder to scan" onClick={onAddCustomFolder}>
        + Folder
      </button>
    </div>
  );
}
