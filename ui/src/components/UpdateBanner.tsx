import { useRef, useState } from 'preact/hooks';
import { nextControl } from '../focus';
import type { UpdateInfo } from '../types';

export function UpdateBanner({ update }: { update: UpdateInfo }) {
  const [dismissed, setDismissed] = useState(false);
  const bannerRef = useRef<HTMLDivElement>(null);
  if (dismissed) return null;
  // Focus goes on to the control after the banner, not to the top of the page.
  const dismiss = () => {
    const next = bannerRef.current && nextControl(bannerRef.current);
    setDismissed(true);
    next?.focus();
  };
  // open_external opens https addresses only: any other address would make a link that does nothing.
  const url = update.download_url;
  const link = typeof url === 'string' && url.startsWith('https://') ? url : null;
  const notes = typeof update.notes === 'string' && update.notes !== '' ? ` — ${update.notes}` : '';
  return (
    <div ref={bannerRef} class="update-banner">
      <span class="update-banner__text">
        Version <strong>{update.version}</strong> is available{notes}
      </span>
      {link && (
        <a class="update-banner__download" href={link} target="_blank" rel="noreferrer">
          Download ↗
        </a>
      )}
      <button type="button" class="update-banner__dismiss" aria-label="Dismiss update notice" onClick={dismiss}>
        ✕
      </button>
    </div>
  );
}
