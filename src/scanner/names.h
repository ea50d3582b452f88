// File names the scanners share: the tests on them, the ids made of them, and the walk for model files.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/folders.h"
#include "platform/walk.h"
#include "scanner/model.h"

namespace tarnwell {

// The name without its last extension; a name whose only dot leads it has no extension.
std::string_view file_stem(std::string_view name);

// Whether the name, lower-cased with Unicode case mapping, ends with one of the endings (given in lower case).
// Takes raw bytes or text: bytes that are not UTF-8 compare as U+FFFD.
bool ends_with_any(std::string_view name, std::span<const std::string_view> endings);

// prefix + the stem of the file name (text) lower-cased with Unicode case mapping, each character of
// `replaced` in it turned into "_".
std::string model_id(std::string_view prefix, std::string_view file_name, std::string_view replaced = " ");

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
