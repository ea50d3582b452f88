#include "scanner/model_file_walk.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/error.h"
#include "platform/text/text.h"

namespace tarnwell {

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
  for (auto& f : found) append_output(all, std::move(f.out));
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
