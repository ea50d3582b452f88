import { useEffect } from 'preact/hooks';
import type { ToastMessage } from '../types';

export const TOAST_MS = 3_500;

export function Toast({ toast, onDismiss }: { toast: ToastMessage | null; onDismiss: () => void }) {
  // Each new message object starts its own timer; one that goes earlier cancels its timer.
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(onDismiss, TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast, onDismiss]);
  if (!toast) return null;
  const icon = toast.type === 'success' ? '✓' : toast.type === 'error' ? '✕' : null;
  return (
    <div class={`toast toast--${toast.type}`} onClick={onDismiss}>
      {icon && <span class="toast__icon">{icon}</span>}
      {toast.message}
    </div>
  );
}
