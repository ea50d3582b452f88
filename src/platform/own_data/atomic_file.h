// Whole-file writes that never leave a half-written file behind, for the program's own data files.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwell {

struct AtomicWriteOptions {
  bool create_folders = true;  // create every missing parent folder first
  bool follow_link = true;     // a link at path is written through to the file it resolves to, else replaced
};

// Writes bytes to a new file beside path (named by temporary_name, platform/temp_name.h), flushes it to disk and
// renames it over path, so path holds either the old or the new bytes, never a part. An existing file's permission bits
// are kept; a dangling link is replaced. The error is the system error text; on failure the new file is removed and
// path is untouched.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                       AtomicWriteOptions options = {});

// Removes the temporaries that write_file_atomically left beside path when its process was killed: those whose
// pid no longer runs (a pid of another pid namespace sharing the folder reads as gone). Only where the file
// written lies in the program's own data folder (data_dir): anywhere else, as behind a data file that is a link
// to another folder, a name proves nothing and nothing is removed. Callers hold a lock that every writer of path holds,
// so no live write of another process is taken for a dead one's.
void remove_dead_temporaries(const std::filesystem::path& path);

// Renames path (a file or folder) to "<path>.unreadable-<unix seconds>" beside it, adding "-2", "-3", ...
// when that name is taken; never replaces anything. Returns the new name, or the system error text.
std::expected<std::filesystem::path, std::string> set_aside_unreadable(const std::filesystem::path& path);

}  // namespace tarnwell
