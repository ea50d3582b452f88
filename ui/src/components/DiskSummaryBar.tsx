import { formatSize } from '../format';
import { storageSources } from '../sources';
import type { ScanSummary } from '../types';

export const summarySegments = storageSources.map((s) => ({ key: s.key, bytes: s.total, label: s.groupLabel }));

export function DiskSummaryBar({ summary }: { summary: ScanSummary }) {
  const shown = summarySegments
    .map((s) => ({ key: s.key, label: s.label, bytes: summary[s.bytes] }))
    .filter((s) => s.bytes > 0);
  const base = summary.totalBytes || 1;
  return (
    <div class="disk-summary">
      <div class="disk-bar">
        {shown.map((s) => (
          <div
            key={s.key}
            class={`disk-bar__seg disk-bar__seg--${s.key}`}
            style={{ width: `${((s.bytes / base) * 100).toFixed(1)}%` }}
          />
        ))}
      </div>
      <div class="disk-legend">
        {shown.map((s) => (
          <span key={s.key} class={`disk-legend__item disk-legend__item--${s.key}`}>
            <span class="disk-legend__dot" />
            {s.label}: <strong>{formatSize(s.bytes)}</strong>
          </span>
        ))}
      </div>
    </div>
  );
}
