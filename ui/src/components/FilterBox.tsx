interface Props {
  value: string;
  count: number;
  total: number;
  onChange: (text: string) => void;
}

export function FilterBox({ value, count, total, onChange }: Props) {
  return (
    <div class="searchbar">
      <span class="searchbar__icon">⌕</span>
      <input
        class="searchbar__input"
        type="text"
        value={value}
        placeholder="Filter models…"
        aria-label="Filter models"
        spellcheck={false}
        onInput={(e) => onChange(e.currentTarget.value)}
      />
      {value !== '' && (
        <>
          <span class="searchbar__count">
            {count} of {total}
          </span>
          <button type="button" class="searchbar__clear" aria-label="Clear filter" onClick={() => onChange('')}>
            ✕
          </button>
        </>
      )}
    </div>
  );
}
