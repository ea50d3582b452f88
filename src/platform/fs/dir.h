// The one directory module: how a folder is listed, what type each entry has, and how a folder below another
// is opened. Everything that reads a folder goes through here (walk.h's walker lists with DirListing), so a fix
// to any of it reaches every caller; scripts/check-format refuses std::filesystem's folder iterators and type
// queries in the program's sources.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_type.h"
#include "platform/fs/unique_fd.h"

namespace tarnwell {

// One folder's listing in the file system's order, "." and ".." left out, read with getdents64; an object
// that lists one folder after another keeps its memory for the next.
class DirListing {
 public:
  // Reads the open folder's whole listing from its start. A read that fails part-way gives its errno; the
  // entries read before it are still listed.
  std::expected<void, int> read(int dir_fd);

  std::size_t size() const { return entries_.size(); }
  // NUL-terminated, valid until the next read.
  const char* name(std::size_t i) const { return names_.data() + entries_[i].name_offset; }
  std::string_view name_view(std::size_t i) const { return {name(i), entries_[i].name_length}; }
  // The type that the listing gives; none where the file system leaves it open (DT_UNKNOWN).
  std::optional<FileType> listed_type(std::size_t i) const { return entries_[i].type; }
  // The listed type, else the entry's own type from fstatat(dir_fd, name, AT_SYMLINK_NOFOLLOW), whose errno is
  // the error. dir_fd is the folder that was read.
  std::expected<FileType, int> type(int dir_fd, std::size_t i) const;

 private:
  struct Entry {
    std::size_t name_offset;
    std::size_t name_length;
    std::optional<FileType> type;
  };
  std::vector<Entry> entries_;
  std::string names_;
};

struct DirItem {
  std::string name;
  FileType kind;  // the entry's own type: links are not followed
};
// The entries of a folder in listing order with their types; the first entry or read that fails is the error
// (the system error text). The path form follows a link at the path; the descriptor form lists the open
// folder from its start and leaves the descriptor open and usable.
std::expected<std::vector<DirItem>, std::string> list_dir(const std::filesystem::path& p);
std::expected<std::vector<DirItem>, std::string> list_dir(int dir_fd);

// The one way below a root: a folder opened relative to the open folder that holds it, with
// O_DIRECTORY|O_NOFOLLOW, so a link at that name is refused and what is opened is the folder itself. With
// AT_FDCWD, `name` may be a path whose leading components are followed as usual.
std::expected<UniqueFd, std::string> open_folder(int dir_fd, const std::string& name);

// stat(2): the path is a folder or a link that leads to one; false when that cannot be asked.
bool leads_to_folder(const std::filesystem::path& p);

}  // namespace tarnwell
