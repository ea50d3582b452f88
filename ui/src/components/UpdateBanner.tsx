import { useState } from 'preact/hooks';
import type { UpdateInfo } from '../types';

export function UpdateBanner({ update }: { update: UpdateInfo }) {
  const [dismissed, setDismissed] = useState(false);
  if (dismissed) return null;
  // open_external opens https addresses only: any other address would make a link that does nothing.
  const url = update.download_url;
  const link = typeof url === 'string' && url.startsWith('https://') ? url : null;
  const notes = typeof update.notes === 'string' && update.notes !== '' ? ` — ${update.notes}` : '';
  return (
    <div class="update-banner">
      <span class="update-banner__text">
        Version <strong>{update.version}</strong> is available{notes}
      </span>
      {link && (
        <a class="update-banner__download" href={link} target="_blank" rel="noreferrer">
          Download ↗
        </a>
      )}
      <button type="button" class="update-banner__dismiss" onClick={() => setDismissed(true)}>
        ✕
      </button>
    </div>
  );
}
