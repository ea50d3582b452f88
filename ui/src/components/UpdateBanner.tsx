import { useState } from 'preact/hooks';
import type { UpdateInfo } from '../types';

export function UpdateBanner({ update }: { update: UpdateInfo }) {
  const [dismissed, setDismissed] = useState(false);
  if (dismissed) return null;
  const notes = typeof update.notes === 'string' && update.notes !== '' ? ` — ${update.notes}` : '';
  return (
    <div class="update-banner">
      <span class="update-banner__text">
        Version <strong>{update.version}</strong> is available{notes}
      </span>
      <a
        class="update-banner__download"
        href={typeof update.download_url === 'string' ? update.download_url : undefined}
        target="_blank"
        rel="noreferrer"
      >
        Download ↗
      </a>
      <button type="button" class="update-banner__dismiss" onClick={() => setDismissed(true)}>
        ✕
      </button>
    </div>
  );
}
