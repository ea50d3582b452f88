// The walk the file scanners share: every regular file below a root whose name marks it as a model, in walk
// order, and the metadata rule they apply to each.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/fs/walk.h"
#include "platform/own_data/folders.h"
#include "scanner/model.h"

namespace tarnwell {

// The smallest file the ComfyUI, Whisper and custom-folder scanners report.
inline constexpr std::uint64_t MIN_MODEL_FILE_BYTES = 1'000'000;

enum class HiddenNames {
  Kept,          // names beginning with "." are treated like any other
  FilesSkipped,  // such files are skipped, such folders still walked
  Pruned,        // such files are skipped and such folders not entered
};

struct ModelFileFilter {
  std::function<bool(std::string_view name)> matches;  // on the file's name as bytes
  HiddenNames hidden = HiddenNames::FilesSkipped;
  int min_depth = 0;  // 1 leaves out a root that is itself a file
};

// Walks root (links below it reported, never entered) and calls emit for every regular file whose name passes
// the filter. Folders are listed on several threads, so emit may run on several at once; what each call adds to
// its output comes back in the order of the walk.
ScannerOutput walk_model_files(const Path& root, const ModelFileFilter& filter,
                               const std::function<void(const WalkEntry& file, ScannerOutput& out)>& emit);

// The metadata of a file walk_model_files found, when it is at least min_bytes long; a failed read adds the line
// "stat <path>: <reason>" to out.
std::optional<EntryInfo> model_file_info(const WalkEntry& file, std::uint64_t min_bytes, ScannerOutput& out);

}  // namespace tarnwell
