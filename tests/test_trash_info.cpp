/*
 * Checks that trash_info_text percent-encodes a path holding every byte from 1 to 255, so the info
 * text keeps exactly three newlines and no carriage return, and that parse_trash_info followed by
 * percent_decode gives the raw path back.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/freedesktop/trash_info.h"
#include "platform/text/percent_encoding.h"

using namespace tarnwell;

namespace {

// Every byte but NUL survives the info file: written percent-encoded, read back, decoded.
TEST(TrashInfo, EveryByteOfAPathComesBackFromItsInfoFile) {
  std::string raw = "/models/";
  for (int b = 1; b < 256; ++b) raw += static_cast<char>(b);
  const std::string text = trash_info_text(raw, "2024-01-02T03:04:05");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << "nothing in Path= can break its line";
  EXPECT_EQ(text.find('\r'), std::string::npos);
  auto fields = parse_trash_info(text);
  ASSERT_TRUE(fields.path);
  EXPECT_EQ(fields.date, "2024-01-02T03:04:05");
  EXPECT_EQ(percent_decode(*fields.path), raw);
}

}  // namespace
