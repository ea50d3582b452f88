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

export function SourceTabs({ active, counts, onChange, onAddCustomFolder }: Props) {
  return (
    <div class="tabs">
      {tabDefinitions.map((t) => (
        <button
          key={t.key}
          type="button"
          class={t.key === active ? 'tab tab--active' : 'tab'}
          onClick={() => onChange(t.key)}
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
