import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { announce } from '../announce';
import { focusTableStart } from '../focus';
import type { ToastMessage } from '../types';

export const TOAST_MS = 3_500;

interface Props {
  toast: ToastMessage | null;
  /** Whether the selection footer shows: the notification then sits above it. */
  aboveFooter: boolean;
  onDismiss: () => void;
}

/**
 * The notification slot, inside two live regions that are always there (a region added with its text is not
 * announced): success and info are read when the reader is free, errors at once. Each notification is an element
 * of its own, so that the same text twice is read twice.
 */
export function Toast({ toast, aboveFooter, onDismiss }: Props) {
  const error = toast?.type === 'error';
  const region = aboveFooter ? 'toast-region toast-region--above-footer' : 'toast-region';
  return (
    <>
      <div class={region} role="status" aria-live="polite">
        {toast && !error && <ToastBox key={serialOf(toast)} toast={toast} onDismiss={onDismiss} />}
      </div>
      <div class={region} role="alert" aria-live="assertive">
        {toast && error && <ToastBox key={serialOf(toast)} toast={toast} onDismiss={onDismiss} />}
      </div>
    </>
  );
}

const serials = new WeakMap<ToastMessage, number>();
let lastSerial = 0;

/** A number of each notification's own, also when its text is the same as the last one's. */
function serialOf(toast: ToastMessage): number {
  let serial = serials.get(toast);
  if (serial === undefined) serials.set(toast, (serial = ++lastSerial));
  return serial;
}

function ToastBox({ toast, onDismiss }: { toast: ToastMessage; onDismiss: () => void }) {
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const boxRef = useRef<HTMLDivElement>(null);
  useDismissTimer(toast, hovered || focused, onDismiss);
  // Each notification once more through the window, for readers that follow no live region.
  useEffect(() => announce(toast.message), [toast]);
  // A notification that replaces another under the pointer is held as that one was.
  useLayoutEffect(() => {
    if (boxRef.current?.matches(':hover')) setHovered(true);
  }, []);

  // Focus that came into the notification goes back where it came from when the notification goes.
  const cameFromRef = useRef<Element | null>(null);
  useLayoutEffect(() => {
    const element = boxRef.current;
    return () => {
      if (!element?.contains(document.activeElement)) return;
      const back = cameFromRef.current;
      if (back instanceof HTMLElement && back.isConnected) back.focus();
      else focusTableStart();
    };
  }, []);

  const icon = toast.type === 'success' ? '✓' : toast.type === 'error' ? '✕' : null;
  return (
    <div
      ref={boxRef}
      class={`toast toast--${toast.type}`}
      onClick={onDismiss}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onFocusIn={(e) => {
        setFocused(true);
        const from = e.relatedTarget as Element | null;
        if (from && !boxRef.current?.contains(from)) cameFromRef.current = from;
      }}
      onFocusOut={(e) => setFocused(boxRef.current?.contains(e.relatedTarget as Node | null) ?? false)}
    >
      {icon && (
        <span class="toast__icon" aria-hidden="true">
          {icon}
        </span>
      )}
      {/* A paragraph, not a span: WebKitGTK leaves a span's text out of what the reader gets from a flex box. */}
      <p class="toast__text">{toast.message}</p>
      <button type="button" class="toast__dismiss" aria-label="Dismiss notification" title="Dismiss notification">
        ×
      </button>
    </div>
  );
}

/**
 * Success and info go by themselves after TOAST_MS of being shown unheld: the time stops while the pointer or
 * focus is on the notification. An error stays until it is dismissed.
 */
function useDismissTimer(toast: ToastMessage, held: boolean, onDismiss: () => void) {
  const timingRef = useRef<{ toast: ToastMessage | null; left: number }>({ toast: null, left: TOAST_MS });
  useEffect(() => {
    if (timingRef.current.toast !== toast) timingRef.current = { toast, left: TOAST_MS };
    if (toast.type === 'error' || held) return;
    const t = timingRef.current;
    const started = Date.now();
    const timer = setTimeout(onDismiss, t.left);
    return () => {
      clearTimeout(timer);
      t.left -= Date.now() - started;
    };
  }, [toast, held, onDismiss]);
}
