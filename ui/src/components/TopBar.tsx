import { useEffect, useState } from 'preact/hooks';
import { announce } from '../announce';
import { formatSize } from '../format';
import { onSpace } from './keys';
import { vendorSiteHost, vendorSiteUrl } from '../site';

interface Props {
  totalBytes: number;
  isScanning: boolean;
  /** The last scan's failure, shown by the table. */
  error: string | null;
  includeLoose: boolean;
  hasModels: boolean;
  onToggleLoose: () => void;
  onScan: () => void;
  onExport: () => void;
}

export function TopBar({ totalBytes, isScanning, error, includeLoose, hasModels, onToggleLoose, onScan, onExport }: Props) {
  const said = useScanEndText(isScanning, error, totalBytes > 0 ? `You can recover up to ${formatSize(totalBytes)}` : hint);
  // The same text through the window, for readers that follow no live region.
  useEffect(() => {
    if (said) announce(said.text);
  }, [said]);
  return (
    <div class="topbar">
      {/* The bar's text once more as a scan ends well, for a screen reader: a region that is always there, and a
          new paragraph in it for each scan (WebKitGTK tells of an element added, not of text added inline). */}
      <div class="visually-hidden" role="status" aria-live="polite">
        {said && <p key={said.serial}>{said.text}</p>}
      </div>
      {totalBytes > 0 ? (
        <span class="topbar__total">
          You can recover up to <strong>{formatSize(totalBytes)}</strong>
        </span>
      ) : (
        <span class="topbar__hint">{hint}</span>
      )}
      <a class="topbar__site" href={vendorSiteUrl} target="_blank" rel="noreferrer">
        {vendorSiteHost}
      </a>
      <div class="topbar__spacer" />
      {/* The switch is no labelable element, so a click on the caption does not reach it. */}
      <label class="topbar__toggle">
        <span
          class={includeLoose ? 'toggle toggle--on' : 'toggle'}
          role="switch"
          tabIndex={0}
          aria-checked={includeLoose}
          aria-labelledby="loose-files-caption"
          onClick={onToggleLoose}
          onKeyDown={onSpace(onToggleLoose)}
        />
        <span id="loose-files-caption" class="topbar__toggle-label">Scan Downloads, Documents &amp; Desktop</span>
      </label>
      {hasModels && (
        <button type="button" class="topbar__export-btn" onClick={onExport}>
          Export Report
        </button>
      )}
      {/* Not disabled while scanning: a disabled button would drop the focus that it holds. */}
      <button
        type="button"
        class="topbar__scan-btn"
        aria-disabled={isScanning}
        onClick={isScanning ? undefined : onScan}
      >
        {isScanning ? 'Scanning…' : 'Scan'}
      </button>
    </div>
  );
}

const hint = 'Click Scan to find local AI models';

/** The text the bar shows as a scan ends well, kept as it was then (a trash later changes the bar, not this). */
function useScanEndText(isScanning: boolean, error: string | null, text: string) {
  const [wasScanning, setWasScanning] = useState(isScanning);
  const [said, setSaid] = useState<{ text: string; serial: number } | null>(null);
  if (wasScanning !== isScanning) {
    setWasScanning(isScanning);
    if (!isScanning && error === null) setSaid({ text, serial: (said?.serial ?? 0) + 1 });
  }
  return said;
}
