import type { SortDir, SortField } from '../types';

export function SortIcon({ field, sortField, sortDir }: { field: SortField; sortField: SortField; sortDir: SortDir }) {
  if (field !== sortField) return <span class="sort-icon sort-icon--inactive">⇅</span>;
  return <span class="sort-icon sort-icon--active">{sortDir === 'asc' ? '↑' : '↓'}</span>;
}
