#include "platform/text/lossy_path.h"

#include <vector>

#include "platform/fs/dir.h"
#include "platform/text/text.h"

namespace tarnwell {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

bool holds_replacement_character(std::string_view text) { return text.find(kReplacement) != std::string_view::npos; }

std::string lossy_match_failure(std::string_view text) {
  return std::string(text) + " matches no file or more than one file on disk; rename the file and scan again";
}

std::expected<std::filesystem::path, std::string> resolve_lossy_path(const std::string& text, bool keep_leaf) {
  if (!holds_replacement_character(text)) return std::filesystem::path(text);
  // Components in order, separators kept as written.
  std::vector<std::string_view> parts;
  std::string_view rest(text);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    parts.push_back("/");
    rest.remove_prefix(slash + 1);
  }
  std::size_t last = parts.size();
  while (last > 0 && (parts[last - 1] == "/" || parts[last - 1].empty())) --last;

  std::string resolved;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    bool leaf = i + 1 == last;
    if (part == "/" || !holds_replacement_character(part) || (leaf && keep_leaf)) {
      resolved += part;
      continue;
    }
    auto entries = list_dir(resolved.empty() ? std::filesystem::path(".") : std::filesystem::path(resolved));
    if (!entries) return std::unexpected(lossy_match_failure(text));
    const std::string* match = nullptr;
    for (const auto& e : *entries) {
      if (lossy_utf8(e.name) != part) continue;
      if (match) return std::unexpected(lossy_match_failure(text));
      match = &e.name;
    }
    if (!match) return std::unexpected(lossy_match_failure(text));
    resolved += *match;
  }
  return std::filesystem::path(resolved);
}

}  // namespace tarnwell
