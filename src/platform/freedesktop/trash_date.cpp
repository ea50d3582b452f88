#include "platform/freedesktop/trash_date.h"

#include <cerrno>
#include <ctime>
#include <mutex>

namespace tarnwell {
namespace {

// While TZ is unset, glibc sets the time zone up again inside every mktime (it frees and copies its record of
// the TZ it saw), behind a lock of its own that ThreadSanitizer cannot see, and the listings of several
// workers convert dates at once. Setting the zone up once before them does not stop that; the conversions
// here take this lock as well, which costs nothing beside glibc's and shows the order.
std::mutex time_zone_mutex;

}  // namespace

std::string deletion_date_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char buf[32];
  std::size_t n = 0;
  {
    std::scoped_lock lock{time_zone_mutex};
    ::localtime_r(&now, &local);
    n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  }
  return std::string(buf, n);
}

std::int64_t parse_deletion_date(std::string_view s) {
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return 0;
  auto num = [&](std::size_t at, std::size_t len) -> int {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int year = num(0, 4), mon = num(5, 2), day = num(8, 2), hour = num(11, 2), min = num(14, 2), sec = num(17, 2);
  if (year < 0 || mon < 1 || mon > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || min < 0 || min > 59 ||
      sec < 0 || sec > 60)
    return 0;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[mon - 1] || (mon == 2 && day == 29 && !leap)) return 0;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  std::scoped_lock lock{time_zone_mutex};
  errno = 0;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return 0;
  return static_cast<std::int64_t>(t);
}

}  // namespace tarnwell
