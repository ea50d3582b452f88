/*
 * Tests percent encoding of paths and decoding of escaped text. Encoding keeps unreserved
 * characters and slash and escapes every other byte in uppercase hex. Decoding accepts either hex
 * case, and returns nothing for a short or non-hex escape or for any NUL, escaped or raw.
 */
#include <array>
#include <optional>

#include <gtest/gtest.h>

#include "platform/text/percent_encoding.h"

using namespace tarnwell;

TEST(PercentEncodePath, KeepsUnreservedAndSlashOnly) {
  EXPECT_EQ(percent_encode_path("/home/a b/100%/x-_.!~*'()"), "/home/a%20b/100%25/x-_.!~*'()");
  EXPECT_EQ(percent_encode_path("\xff\n#?"), "%FF%0A%23%3F");
}

TEST(PercentDecode, EscapesOfEitherCaseBecomeBytesAndBrokenOnesNothing) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  const auto cases = std::to_array<Case>({
      {"/home/a%20b/100%25", "/home/a b/100%"},
      {"%ff%FF%0a", "\xff\xff\n"},
      {"plain/+;", "plain/+;"},
      {"", ""},
      {"%4", std::nullopt},
      {"%", std::nullopt},
      {"%zz", std::nullopt},
      {"a%00b", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_decode(c.text), c.bytes);
  }
}
