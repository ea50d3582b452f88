/*
 * Table-driven checks of the text helpers: lossy UTF-8 repair, full and simple Unicode case
 * mapping with the Greek final sigma, UTF-8 encoding and character boundaries, Unicode white-space
 * trimming, and OS error text. Each loop runs its cases under SCOPED_TRACE, so a failure names its
 * input.
 */
#include <array>

#include <gtest/gtest.h>

#include "platform/fs/error.h"
#include "platform/text/text.h"

using namespace tarnwell;

// A truncated but well-begun sequence collapses to one replacement. An overlong form or an encoded
// surrogate gives one replacement per byte, because no run of those bytes can begin a valid
// character.
TEST(LossyUtf8, EachMaximalInvalidSequenceBecomesOneReplacement) {
  struct Case {
    std::string in, want;
  };
  // The three-byte UTF-8 text that the lossy conversion puts in place of bad input.
  const std::string R = "\xEF\xBF\xBD";
  const auto cases = std::to_array<Case>({
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"a\xE2\x80", "a" + R},  // truncated three-byte sequence: one replacement
      {"\xE2\x80"
       "x",
       R + "x"},
      {"\xC0\xAF", R + R},          // overlong: each byte on its own
      {"\xED\xA0\x80", R + R + R},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lossy_utf8(c.in), c.want);
  }
}

// Full mappings can turn one character into several, as with FF and SS. Sigma lower-cases to the
// final form only when a cased letter comes before it and none comes after. Case-ignorable
// characters such as the dot and combining marks are skipped in both directions, which is why
// ".gguf" after sigma keeps it non-final.
TEST(UnicodeCase, FullMappingsWithFinalSigma) {
  struct Case {
    std::string in, lower, upper;
  };
  const auto cases = std::to_array<Case>({
      {"MODEL.GGUF", "model.gguf", "MODEL.GGUF"},
      {"\xC3\x89T\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // ÉTé
      {"\xC4\xB0STANBUL", "i\xCC\x87stanbul", "\xC4\xB0STANBUL"},       // İ lower-cases to i + dot above
      {"\xEF\xAC\x80"
       "32",
       "\xEF\xAC\x80"
       "32",
       "FF32"},  // ﬀ
      {"stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e",
       "STRASSE"},  // ß
      {"\xC5\x89", "\xC5\x89",
       "\xCA\xBC"
       "N"},  // ŉ
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},  // ΟΔΟΣ: final ς
      {"\xCE\x91\xCE\xA3 \xCE\x92", "\xCE\xB1\xCF\x82 \xCE\xB2",
       "\xCE\x91\xCE\xA3 \xCE\x92"},                                                // ΑΣ Β: a space ends the word
      {"\xCE\x91\xCE\xA3.gguf", "\xCE\xB1\xCF\x83.gguf", "\xCE\x91\xCE\xA3.GGUF"},  // "." is case-ignorable: not final
      {"\xCE\x91\xCE\xA3\xCC\x81", "\xCE\xB1\xCF\x82\xCC\x81",
       "\xCE\x91\xCE\xA3\xCC\x81"},          // a combining mark after it
      {"\xCE\xA3", "\xCF\x83", "\xCE\xA3"},  // alone: no cased letter before
      {"1\xCE\xA3", "1\xCF\x83", "1\xCE\xA3"},
      {"a\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b",
       "A\xEF\xBF\xBD"
       "B"},  // bytes that are not UTF-8
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unicode_lower(c.in), c.lower);
    EXPECT_EQ(unicode_upper(c.in), c.upper);
  }
}

// simple_upper maps each character to exactly one, so ß stays as it is. upper_first applies the
// full upper mapping, not title case, to the first character only and leaves the rest unchanged.
TEST(UnicodeCase, SimpleUpperAndUpperFirst) {
  struct Case {
    std::string in, simple, first;
  };
  const auto cases = std::to_array<Case>({
      {"", "", ""},
      {"large-v3", "LARGE-V3", "Large-v3"},
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E",
       "Stra\xC3\x9F"
       "e"},  // ß has no one-letter upper case
      {"\xC3\x9Fmall", "\xC3\x9FMALL", "SSmall"},
      {"\xC7\x86-y", "\xC7\x84-Y", "\xC7\x84-y"},  // ǆ
      {"\xEF\xAC\x80x", "\xEF\xAC\x80X", "FFx"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\xA9"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(simple_upper(c.in), c.simple);
    EXPECT_EQ(upper_first(c.in), c.first);
  }
}

// One case for each encoded length, from one byte to four.
TEST(Utf8, EncodesEveryLength) {
  const auto cases = std::to_array<std::pair<char32_t, std::string>>(
      {{0x24, "$"}, {0xA2, "\xC2\xA2"}, {0x20AC, "\xE2\x82\xAC"}, {0x10348, "\xF0\x90\x8D\x88"}});
  for (const auto& [cp, bytes] : cases) {
    std::string out;
    append_utf8(out, cp);
    EXPECT_EQ(out, bytes) << static_cast<std::uint32_t>(cp);
  }
}

// boundary_before rounds a byte offset down to a character start, and boundary_after rounds it up.
// Offset 2 lies inside é, which fills bytes 1 and 2, so it gives 1 and 3; offsets past the end
// clamp to 7. first_characters counts characters, not bytes, and a count beyond the length returns
// the whole text.
TEST(Utf8, BoundariesAndFirstCharacters) {
  const std::string text =
      "a\xC3\xA9"
      "b\xE2\x82\xAC";  // a é b €: boundaries 0 1 3 4 7
  struct Case {
    std::size_t pos, before, after;
  };
  const auto cases =
      std::to_array<Case>({{0, 0, 0}, {1, 1, 1}, {2, 1, 3}, {5, 4, 7}, {6, 4, 7}, {7, 7, 7}, {99, 7, 7}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pos);
    EXPECT_EQ(boundary_before(text, c.pos), c.before);
    EXPECT_EQ(boundary_after(text, c.pos), c.after);
  }
  EXPECT_EQ(first_characters(text, 0), "");
  EXPECT_EQ(first_characters(text, 2), "a\xC3\xA9");
  EXPECT_EQ(first_characters(text, 4), text);
  EXPECT_EQ(first_characters(text, 9), text);
}

// Whole code points are stripped from both ends while interior white space is kept, and text made
// only of white space becomes empty.
TEST(WhiteSpace, TrimsUnicodeWhiteSpaceFromBothEnds) {
  struct Case {
    std::string in, want;
  };
  const auto cases = std::to_array<Case>({
      {"  x  ", "x"},
      {"\t\r\n\v\fbase_path: a b\f", "base_path: a b"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},                              // ideographic space, no-break space
      {"\xC2\x85\xE2\x80\xA8x\xE2\x80\xA9\xE2\x80\xAF", "x"},      // NEL, line and paragraph separators, narrow space
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is not white space
      {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},                          // nor is the Mongolian vowel separator (since 6.3)
      {" \xE3\x80\x80 ", ""},
      {"", ""},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_white_space(c.in), c.want);
  }
  EXPECT_TRUE(is_white_space(0x3000));
  EXPECT_FALSE(is_white_space(0x200B));
}

// The system message is followed by "(os error N)". It is accepted either as a raw errno value or
// as a system-category error_code.
TEST(OsErrorText, HasMessageAndCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::error_code(13, std::system_category())), "Permission denied (os error 13)");
}
