// The page's one channel to the backend: a named command with one JSON object of arguments.

interface Bridge {
  /** Resolves with the answer as JSON text; rejects with an Error whose message is the backend's text. */
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<string>;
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
  let text: string;
  try {
    text = await bridge.postMessage({ cmd, args });
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  // The answer comes as text: the web view turns a large value into a script object many times slower.
  try {
    return JSON.parse(text) as T;
  } catch {
    throw 'The answer could not be read';
  }
}

/** The text of a failed call, for a notification. */
export function failureText(e: unknown): string {
  return typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
}
