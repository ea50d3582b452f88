// Where keyboard focus goes when the control that held it goes away: a browser drops it to the top of the page,
// and a keyboard user would have to walk the whole page again.
import { useCallback, useLayoutEffect, useState } from 'preact/hooks';

const focusable = 'a[href], button:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The table's select-all checkbox, or the Scan button while the table has no rows. */
export function focusTableStart() {
  const target =
    document.querySelector<HTMLElement>('.model-table thead [role=checkbox]') ??
    document.querySelector<HTMLElement>('.topbar__scan-btn');
  target?.focus();
}

export function focusScanButton() {
  document.querySelector<HTMLElement>('.topbar__scan-btn')?.focus();
}

/** The first control after `element` in the page's order, outside it. */
export function nextControl(element: Element): HTMLElement | null {
  for (const e of document.querySelectorAll<HTMLElement>(focusable)) {
    if (!element.contains(e) && element.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING) return e;
  }
  return null;
}

/** Whether focus is nowhere, as after the focused control was removed or disabled. */
export function focusLost(): boolean {
  const e = document.activeElement;
  return e === null || e === document.body || !e.isConnected;
}

/** A function that runs `focus` once the page has drawn the state changes made before the call. */
export function useFocusAfterDraw(focus: () => void): () => void {
  const [asked, setAsked] = useState(0);
  useLayoutEffect(() => {
    if (asked > 0) focus();
  }, [asked, focus]);
  return useCallback(() => setAsked((n) => n + 1), []);
}
