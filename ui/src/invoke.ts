// The page's one channel to the backend: a named command with one JSON object of arguments.

interface Bridge {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tarnwell?: Bridge } };
  }
}

/** Resolves with the command's value, or rejects with the backend's message text, unchanged. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.webkit?.messageHandlers?.tarnwell;
  if (!bridge) throw 'The backend bridge is not available';
  try {
    return (await bridge.postMessage({ cmd, args })) as T;
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
}

/** The text of a failed call, for a notification. */
export function failureText(e: unknown): string {
  return typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
}
