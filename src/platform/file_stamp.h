// Which file a path names, and which version of it: a replacement (a new inode) or an edit (a new size or
// change time) gives another stamp.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarnwell {

struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// stat() following links; none when that fails.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

}  // namespace tarnwell
