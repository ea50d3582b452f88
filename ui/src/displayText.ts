// Names and paths come from the disk and may hold characters that reorder or hide the text around them
// (a right-to-left override makes "evil\u202Efdp.gguf" read as "evilfugg.pdf"). Those are shown as their codes.

// Bidirectional marks, embeddings, overrides and isolates, and the C0 controls with DEL.
// eslint-disable-next-line no-control-regex -- control characters are exactly what this finds
const hidden = /[\u0000-\u001F\u007F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

const code = (c: string) => `⟨U+${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}⟩`;

/** The text with each character that would reorder or hide what is drawn written as ⟨U+XXXX⟩. */
export function displayText(text: string): string {
  return text.replace(hidden, code);
}
