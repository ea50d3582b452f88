// The window's own announcer, for screen readers that follow none of the page's live regions (Orca 43 with
// WebKitGTK): the page hands it the same text it puts in a region. Outside the window there is none.

interface Announcer {
  postMessage(message: { text: string }): Promise<unknown>;
}

/** Says `text` through the window's announcer, where there is one; the live regions hold it in any case. */
export function announce(text: string): void {
  const announcer = (window.webkit?.messageHandlers as { announce?: Announcer } | undefined)?.announce;
  if (!announcer || !text) return;
  // A refused announcement loses nothing: the text is on screen and in the live region.
  announcer.postMessage({ text }).catch(() => undefined);
}
