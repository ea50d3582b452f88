/*
 * Builds and recognises temporary names. temporary_name joins a dot, the first 200 bytes of the
 * name, the mark, the process id and a per-process counter. temporary_owner rebuilds the same
 * prefix and accepts only two runs of digits separated by a dash after it.
 */
#include "platform/fs/temp_name.h"

#include <atomic>
#include <charconv>

#include "platform/system/process.h"

namespace tarnwell {
namespace {

constexpr std::string_view kMark = ".tarnwell-";
constexpr std::size_t kNameKept = 200;

std::atomic<std::uint64_t> counter{0};

std::string_view kept_part(std::string_view name) { return name.substr(0, kNameKept); }

bool all_digits(std::string_view s, std::uint64_t& value) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // An empty or partly numeric part is refused, e.g. "12x" stops parsing before the end.
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string temporary_name(std::string_view name) {
  std::string out = ".";
  out += kept_part(name);
  out += kMark;
  out += std::to_string(process_id());
  out += '-';
  // fetch_add is atomic, so concurrent threads each get a distinct number, the first being 1.
  out += std::to_string(counter.fetch_add(1) + 1);
  return out;
}

std::optional<std::uint64_t> temporary_owner(std::string_view temp, std::string_view name) {
  std::string prefix = ".";
  prefix += kept_part(name);
  prefix += kMark;
  if (!temp.starts_with(prefix)) return std::nullopt;
  std::string_view rest = temp.substr(prefix.size());
  std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::uint64_t pid = 0, n = 0;
  if (!all_digits(rest.substr(0, dash), pid) || !all_digits(rest.substr(dash + 1), n)) return std::nullopt;
  return pid;
}

}  // namespace tarnwell
