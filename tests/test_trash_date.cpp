#include <array>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/freedesktop/trash_date.h"
#include "scoped_env.h"

using namespace tarnwell;

namespace {

TEST(TrashDate, OnlyARealLocalDateInTheOneFormReads) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "XYZ-05:30", 1);  // half an hour off: a date read in UTC would be off by 19,800 seconds
  ::tzset();
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  const auto cases = std::to_array<Case>({
      {"1970-01-01T05:30:10", 10},
      {"2000-02-29T05:30:00", 951782400},   // divisible by 400: a leap year
      {"2024-12-31T23:59:60", 1735669800},  // a leap second reads as the next second
      {"1900-02-29T00:00:00", 0},           // divisible by 100 only: none
      {"2023-04-31T00:00:00", 0},
      {"2023-13-01T00:00:00", 0},
      {"2023-01-01T24:00:00", 0},
      {"2023-01-01T00:60:00", 0},
      {"2023-01-01 00:00:00", 0},
      {"2023-01-01T00:00:00Z", 0},
      {"2023-1-01T00:00:00", 0},
      {"", 0},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_deletion_date(c.text), c.seconds);
  }
  std::int64_t now = std::time(nullptr);
  std::int64_t written = parse_deletion_date(deletion_date_now());
  EXPECT_LE(now - written, 2);
  EXPECT_GE(now - written, -1);
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

// Listings convert dates on several workers at once while a trash writes one. With TZ unset, glibc sets the
// zone up again in every conversion: a ThreadSanitizer run shows whether they overlap.
TEST(TrashDate, ConversionsOnSeveralThreadsAtOnceAgree) {
  std::vector<int> wrong(4, 0);
  {
    fixture::ScopedEnv tz("TZ", std::nullopt);
    ::tzset();
    const std::int64_t expected = parse_deletion_date("2024-06-01T12:00:00");
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < wrong.size(); ++i) {
      threads.emplace_back([&, i] {
        for (int n = 0; n < 200; ++n) {
          if (parse_deletion_date("2024-06-01T12:00:00") != expected) ++wrong[i];
          if (deletion_date_now().size() != 19) ++wrong[i];
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  ::tzset();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

}  // namespace
