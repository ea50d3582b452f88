// Which file a name on disk is: the one place that says what the system's numbers prove.
//
// Within one mount, the device and inode numbers name one file for as long as it exists, and a number freed by
// a removal can come back for another file, so the kind takes part too (same_file). Size and change time say
// whether that file was edited (NodeIdentity, FileStamp).
//
// Across mounts the numbers prove nothing: exFAT and FAT give files new inode numbers at every mount, and even
// within one once the kernel drops its cached entry; a drive that comes back on another block device gets
// another device number, and btrfs may give a remounted drive another one too. What proves a file across
// mounts is only what the program wrote itself: for a Trash item, its name in files/ with the Path= and the
// DeletionDate text of its info file; for what a move made, a token in a marker file, or the content compared
// with an original that remains. Code that finds a recorded file again after the drive may have gone away uses
// those, never the numbers.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs/file_type.h"

namespace tarnwell {

// A file within one mount: the same device, inode and kind.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  FileType kind = FileType::Other;
  bool known() const { return inode != 0; }
  bool operator==(const FileIdentity&) const = default;
};
inline bool same_file(const FileIdentity& a, const FileIdentity& b) { return a.known() && a == b; }

// A file within one mount, and whether it changed: another inode, size or change time.
struct NodeIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t change_seconds = 0;
  std::int64_t change_nanoseconds = 0;
  std::uint32_t mode = 0;  // permission bits
  FileType kind = FileType::Other;
  bool operator==(const NodeIdentity&) const = default;
};
inline FileIdentity identity(const NodeIdentity& id) { return {id.device, id.inode, id.kind}; }
NodeIdentity identity_from(const struct stat& st);

// fstatat without following a link at the name (AT_FDCWD with a path works); the error is the system error text.
std::expected<NodeIdentity, std::string> identity_at(int dir_fd, const std::string& name);
std::expected<NodeIdentity, std::string> identity_of(int fd);

// A name itself (a link is a file of its own here, never its target), with how many names its file has.
struct NameIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;  // hard links to the file, this name included
  FileType kind = FileType::Other;
};
// lstat(2) of the path; none when it cannot be read.
std::optional<NameIdentity> name_identity(const std::filesystem::path& p);

// Which version of a file a path leads to: a replacement (a new inode) or an edit (a new size, modification or
// change time) gives another stamp.
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// stat() following links; none when that fails.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Which Trash entry an item is, as the restore log keeps it. The DeletionDate text of its info file is what
// tells it apart across mounts (with the item's name in files/ and its Path=); the device and inode it kept
// from its original are still written for older readers, and prove nothing once the drive was mounted again.
struct ItemStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string deletionDate;
  bool operator==(const ItemStamp&) const = default;
};

}  // namespace tarnwell
