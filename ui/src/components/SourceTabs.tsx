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

// A mouse wheel turns the strip sideways when its tabs do not fit the window.
function scrollSideways(e: WheelEvent) {
  const strip = e.currentTarget as HTMLElement;
  if (strip.scrollWidth <= strip.clientWidth || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
  strip.scrollLeft += e.deltaY;
  e.preventDefault();
}

export function SourceTabs({ active, counts, onChange, onAddCustomFolder }: Props) {
  return (
    <div class="tabs" onWheel={scrollSideways}>
      {tabDefinitions.map((t) => (
        <button
          key={t.key}
          type="button"
          class={t.key === active ? 'tab tab--active' : 'tab'}
          onClick={(e) => {
            // A tab cut at the strip's edge comes fully into view.
            e.currentTarget.scrollIntoView({ block: 'nearest', inline: 'nearest' });
            onChange(t.key);
          }}
        >
          {t.label}
          <span class="tab__count">{counts[t.key]}</span>
        </button>
      ))}
      <button type="button" class="tab tab--add" title="Add a custom folder to scan" onClick={onAddCustomFolder}>
        + Folder
      </button>
    </div>
  );
}
