import { describe, expect, it } from 'vitest';
import { displayText } from './displayText';

describe('displayText', () => {
  // Every character written as its code, each with the text it must read as.
  it.each([
    ['\u200E', '⟨U+200E⟩'],
    ['\u200F', '⟨U+200F⟩'],
    ['\u061C', '⟨U+061C⟩'],
    ['\u202A', '⟨U+202A⟩'],
    ['\u202B', '⟨U+202B⟩'],
    ['\u202C', '⟨U+202C⟩'],
    ['\u202D', '⟨U+202D⟩'],
    ['\u202E', '⟨U+202E⟩'],
    ['\u2066', '⟨U+2066⟩'],
    ['\u2067', '⟨U+2067⟩'],
    ['\u2068', '⟨U+2068⟩'],
    ['\u2069', '⟨U+2069⟩'],
    ['\u0000', '⟨U+0000⟩'],
    ['\u0001', '⟨U+0001⟩'],
    ['\u0002', '⟨U+0002⟩'],
    ['\u0003', '⟨U+0003⟩'],
    ['\u0004', '⟨U+0004⟩'],
    ['\u0005', '⟨U+0005⟩'],
    ['\u0006', '⟨U+0006⟩'],
    ['\u0007', '⟨U+0007⟩'],
    ['\u0008', '⟨U+0008⟩'],
    ['\u0009', '⟨U+0009⟩'],
    ['\u000A', '⟨U+000A⟩'],
    ['\u000B', '⟨U+000B⟩'],
    ['\u000C', '⟨U+000C⟩'],
    ['\u000D', '⟨U+000D⟩'],
    ['\u000E', '⟨U+000E⟩'],
    ['\u000F', '⟨U+000F⟩'],
    ['\u0010', '⟨U+0010⟩'],
    ['\u0011', '⟨U+0011⟩'],
    ['\u0012', '⟨U+0012⟩'],
    ['\u0013', '⟨U+0013⟩'],
    ['\u0014', '⟨U+0014⟩'],
    ['\u0015', '⟨U+0015⟩'],
    ['\u0016', '⟨U+0016⟩'],
    ['\u0017', '⟨U+0017⟩'],
    ['\u0018', '⟨U+0018⟩'],
    ['\u0019', '⟨U+0019⟩'],
    ['\u001A', '⟨U+001A⟩'],
    ['\u001B', '⟨U+001B⟩'],
    ['\u001C', '⟨U+001C⟩'],
    ['\u001D', '⟨U+001D⟩'],
    ['\u001E', '⟨U+001E⟩'],
    ['\u001F', '⟨U+001F⟩'],
    ['\u007F', '⟨U+007F⟩'],
  ])('writes %j as %s', (c, code) => {
    expect(displayText(`a${c}b`)).toBe(`a${code}b`);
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
