// The move engine: relocates model files and folders into one destination folder and leaves a symbolic link at
// every old path. Everything is checked before anything moves; a check that fails ends the call with the disk
// untouched. After that each item is moved on its own; a failed item is reported and the next one is tried.
// On one file system an item moves by one rename (a folder) or a hard link and an unlink (a file). Across file
// systems it is copied into a hidden temporary folder in the destination, recorded (move_external/record.h)
// before anything goes in; one syncfs of the destination, then each copy is renamed into place without
// replacing; then each old path is exchanged with a link made beside it, the original (now under a temporary
// name) is compared with what was copied, the destination path must still lead to the copy, and the original is
// removed only then: a difference exchanges back. Killed at any instant, every old path holds its complete
// original or a link to a complete copy, and the next move, or the next start, completes or puts back what the
// record names, also after the destination drive was unplugged and plugged back (move_external/proof.h).
// Nothing is removed for its name alone. The sources are busy (platform/busy_paths.h) while the
// call runs.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/model.h"

namespace tarnwell {

struct MoveResult {
  bool success = false;
  std::vector<std::string> movedTo;
  std::vector<std::string> symlinksCreated;
  std::uint64_t freedBytes = 0;
  std::optional<std::string> error;
  // Not in the JSON form: per given source, whether it now lives at the destination (a source named twice
  // counts as moved when its first spelling moved).
  std::vector<bool> sourcesMoved;
};

Json to_json(const MoveResult& r);

inline constexpr const char* kLinkRefusedMessage =
    "This system refused to create a symbolic link, so moved files could not leave links behind. Check the file "
    "system of the temporary folder, or trash the model instead.";

// `destination` is compared as given with canonical source paths, so callers pass a canonical folder.
// `bytes` is reported back in freedBytes when anything moved; it is never measured. Never fails: every
// problem is in `error`.
// `moved_before`, per source (missing counts as false): a link there whose text is exactly the destination
// joined with its name, leading to an entry there, is what an earlier move of it left: it counts as moved (in
// movedTo, no new link) instead of being refused. The callers allow it only for a model that still has other
// paths to move, so that a move that failed halfway can be finished.
MoveResult move_model_files(const std::filesystem::path& destination, const std::vector<std::string>& sources,
                            std::uint64_t bytes, bool create_symlink, const std::vector<bool>& moved_before = {});

// The checks that begin move_model_files, alone: the problem that would end a call with these sources before
// anything moved, or none. Nothing on disk changes. For a caller that moves the sources in more than one call
// and must refuse them all, as one call would, before the first.
std::optional<std::string> move_problem(const std::filesystem::path& destination,
                                        const std::vector<std::string>& sources,
                                        const std::vector<bool>& moved_before = {});

// For tests: called at named points of a move ("renamed" on one file system; "copied file", "copied",
// "synced", "placed", "linked", "exchanged", "checked", "removed" across), on the moving thread. The program
// never sets it.
inline void (*move_test_hook)(std::string_view point) = nullptr;

}  // namespace tarnwell
