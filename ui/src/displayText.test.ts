import { describe, expect, it } from 'vitest';
import { displayText } from './displayText';

describe('displayText', () => {
  const shown = [
    ...[0x200e, 0x200f, 0x061c],
    ...[0x202a, 0x202b, 0x202c, 0x202d, 0x202e],
    ...[0x2066, 0x2067, 0x2068, 0x2069],
    ...Array.from({ length: 0x20 }, (_, i) => i),
    0x7f,
  ];
  it.each(shown.map((c) => [c]))('writes U+%s as its code', (c) => {
    const hex = c.toString(16).toUpperCase().padStart(4, '0');
    expect(displayText(`a${String.fromCharCode(c)}b`)).toBe(`a⟨U+${hex}⟩b`);
  });

  it.each([
    ['evil\u202Efdp.gguf', 'evil⟨U+202E⟩fdp.gguf'],
    ['line\nfeed', 'line⟨U+000A⟩feed'],
    ['\u202E\u202E', '⟨U+202E⟩⟨U+202E⟩'],
    ['\u2067abc\u2069', '⟨U+2067⟩abc⟨U+2069⟩'],
  ])('%j reads %s', (text, expected) => {
    expect(displayText(text)).toBe(expected);
  });

  // Neighbours of the ranges, other format characters and text of other scripts stay as they are.
  it.each([
    ['plain model-Q4_K_M.gguf'],
    ['\u0020\u007E\u0080\u00A0'],
    ['\u200B\u200D\u2029\u2065\u206A\u202F\u2060'],
    ['مدل.gguf שלום 模型 😀 e\u0301'],
    ['\uFFFD.bin'],
    [''],
  ])('%j stays as it is', (text) => {
    expect(displayText(text)).toBe(text);
  });
});
