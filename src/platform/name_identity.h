// Which file a name stands for, and how many names that file has: the name itself is looked at, so a link is
// a file of its own here, never its target.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/file_type.h"

namespace tarnwell {

struct NameIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;  // hard links to the file, this name included
  FileType kind = FileType::Other;
};

// lstat(2) of the path; none when it cannot be read.
std::optional<NameIdentity> name_identity(const std::filesystem::path& p);

}  // namespace tarnwell
