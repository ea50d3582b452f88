#include <gtest/gtest.h>

#include <array>

#include "platform/error.h"
#include "platform/text.h"

using namespace tarnwell;

TEST(LossyUtf8, EachMaximalInvalidSequenceBecomesOneReplacement) {
  struct Case {
    std::string in, want;
  };
  const std::string R = "\xEF\xBF\xBD";
  const auto cases = std::to_array<Case>({
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a" + R + "b"},
      {"a\xE2\x80", "a" + R},              // truncated three-byte sequence: one replacement
      {"\xE2\x80" "x", R + "x"},
      {"\xC0\xAF", R + R},                   // overlong: each byte on its own
      {"\xED\xA0\x80", R + R + R},           // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lossy_utf8(c.in), c.want);
  }
}

TEST(UnicodeCase, MapsBeyondAscii) {
  EXPECT_EQ(unicode_lower("MODEL.GGUF"), "model.gguf");
  EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(unicode_upper("q4_k_m \xC3\xA9"), "Q4_K_M \xC3\x89");
}

TEST(OsErrorText, HasMessageAndCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::error_code(13, std::system_category())), "Permission denied (os error 13)");
}

TEST(PercentEncodePath, KeepsUnreservedAndSlashOnly) {
  EXPECT_EQ(percent_encode_path("/home/a b/100%/x-_.!~*'()"), "/home/a%20b/100%25/x-_.!~*'()");
  EXPECT_EQ(percent_encode_path("\xff\n#?"), "%FF%0A%23%3F");
}
