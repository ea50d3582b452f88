#include "scanner/names.h"

#include <algorithm>
#include <string>

#include "platform/text/text.h"

namespace tarnwell {

std::string_view file_stem(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool ends_with_any(std::string_view name, std::span<const std::string_view> endings) {
  const auto matches = [&](std::string_view lower) {
    return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return lower.ends_with(e); });
  };
  // Most names are ASCII: lower-casing their tail gives what the full mapping of the whole name would.
  if (std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    std::size_t longest = 0;
    for (auto e : endings) longest = std::max(longest, e.size());
    std::string tail(name.substr(name.size() - std::min(name.size(), longest)));
    for (char& c : tail)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return matches(tail);
  }
  return matches(unicode_lower(name));
}

std::string model_id(std::string_view prefix, std::string_view file_name, std::string_view replaced) {
  std::string key = unicode_lower(file_stem(file_name));
  for (char& c : key)
    if (replaced.find(c) != std::string_view::npos) c = '_';
  return std::string(prefix) + key;
}

}  // namespace tarnwell
