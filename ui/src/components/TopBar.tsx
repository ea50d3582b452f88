import { formatSize } from '../format';
import { onSpace } from './keys';
import { vendorSiteHost, vendorSiteUrl } from '../site';

interface Props {
  totalBytes: number;
  isScanning: boolean;
  includeLoose: boolean;
  hasModels: boolean;
  onToggleLoose: () => void;
  onScan: () => void;
  onExport: () => void;
}

export function TopBar({ totalBytes, isScanning, includeLoose, hasModels, onToggleLoose, onScan, onExport }: Props) {
  return (
    <div class="topbar">
      {totalBytes > 0 ? (
        <span class="topbar__total">
          You can recover up to <strong>{formatSize(totalBytes)}</strong>
        </span>
      ) : (
        <span class="topbar__hint">Click Scan to find local AI models</span>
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
