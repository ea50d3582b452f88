#include "scanner/names.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"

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

ScannerOutput walk_model_files(const Path& root, const ModelFileFilter& filter,
                               const std::function<void(const WalkEntry& file, ScannerOutput& out)>& emit) {
  struct Found {
    std::vector<std::uint32_t> order;
    ScannerOutput out;
  };
  std::mutex mutex;
  std::vector<Found> found;
  walk_parallel(root, {.min_depth = filter.min_depth}, [&](const WalkEntry& e) {
    const bool hidden = filter.hidden != HiddenNames::Kept && e.name().starts_with('.');
    if (hidden && filter.hidden == HiddenNames::Pruned) return WalkAction::SkipDir;
    if (e.type() != FileType::File || hidden || !filter.matches(e.name())) return WalkAction::Continue;
    ScannerOutput out;
    emit(e, out);
    if (!out.models.empty() || !out.errors.empty()) {
      std::scoped_lock lock{mutex};
      found.push_back({{e.order().begin(), e.order().end()}, std::move(out)});
    }
    return WalkAction::Continue;
  });
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.order < b.order; });
  ScannerOutput all;
  for (auto& f : found) {
    std::move(f.out.models.begin(), f.out.models.end(), std::back_inserter(all.models));
    std::move(f.out.errors.begin(), f.out.errors.end(), std::back_inserter(all.errors));
  }
  return all;
}

std::optional<EntryInfo> model_file_info(const WalkEntry& file, std::uint64_t min_bytes, ScannerOutput& out) {
  auto info = file.info();
  if (!info) {
    out.errors.push_back("stat " + lossy_utf8(file.path()) + ": " + os_error_text(info.error()));
    return std::nullopt;
  }
  if (info->size < min_bytes) return std::nullopt;
  return *info;
}

}  // namespace tarnwell
