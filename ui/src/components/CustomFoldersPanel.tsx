interface Props {
  customPaths: string[];
  onAdd: () => void;
  onRemove: (path: string) => void;
}

export function CustomFoldersPanel({ customPaths, onAdd, onRemove }: Props) {
  return (
    <div class="custom-paths-panel">
      <div class="custom-paths-header">
        <span class="custom-paths-title">Scanned folders</span>
        <button type="button" class="custom-paths-add" onClick={onAdd}>
          + Add Folder
        </button>
      </div>
      {customPaths.length === 0 ? (
        <div class="custom-paths-empty">
          No custom folders yet. Click "+ Add Folder" or "+ Folder" in the tabs to add a directory.
        </div>
      ) : (
        <ul class="custom-paths-list">
          {customPaths.map((p) => (
            <li key={p} class="custom-paths-item">
              <span class="custom-paths-path">{p}</span>
              <button
                type="button"
                class="custom-paths-remove"
                aria-label={`Remove folder ${p}`}
                onClick={() => onRemove(p)}
              >
                ✕
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
