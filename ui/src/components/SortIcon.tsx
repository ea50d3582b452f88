import type { SortDir, SortField } from '../types';

// The arrows are drawn only: the header's aria-sort tells a screen reader the order.
export function SortIcon({ field, sortField, sortDir }: { field: SortField; sortField: SortField; sortDir: SortDir }) {
  if (field !== sortField) {
    return (
      <span class="sort-icon sort-icon--inactive" aria-hidden="true">
        ⇅
      </span>
    );
  }
  return (
    <span class="sort-icon sort-icon--active" aria-hidden="true">
      {sortDir === 'asc' ? '↑' : '↓'}
    </span>
  );
}
