// Renames, exchanges, links, copies, removals and syncs for moving files between folders and file systems.
// Every failure is the system error text ("No such file or directory (os error 2)"). Nothing here follows a
// link at a name it creates, and nothing here replaces an existing name.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/fs/file_identity.h"
#include "platform/fs/file_type.h"

namespace tarnwell {

// stat() (follow = true) or lstat(); the kind of what the path names.
std::expected<FileType, std::string> node_kind(const std::filesystem::path& p, bool follow);

// The program's one rename that never replaces: renameat2(RENAME_NOREPLACE). Fails with EEXIST when anything
// (a link included) is at `to`, and with EXDEV across file systems. Links are neither followed at `from` nor
// at `to`.
// Where the file system refuses the flag (EINVAL or ENOSYS, as some network and FUSE file systems do):
// - anything but a folder gets a second name with linkat and then loses the old one with unlink: a true
//   no-replace, as linkat never replaces. When the unlink fails, the new name is removed again. Where the file
//   system cannot make hard links either (EPERM, EOPNOTSUPP, ENOSYS), it falls to the check below;
// - a folder is checked with lstat and then renamed. The race: a name created at `to` between the check and the
//   rename is replaced when it is an empty folder (and, for a file on a file system without hard links, when it
//   is a file); nothing else can be lost, because rename(2) refuses to put a folder over a file or over a
//   folder that holds anything.
// The descriptor form takes folder descriptors (or AT_FDCWD) with names relative to them and gives errno, for
// callers that act on the kind of failure; the path form gives the system error text.
std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, int> rename_no_replace(int from_dir, const char* from, int to_dir, const char* to);

// renameat2(RENAME_EXCHANGE): the two names swap what they hold in one step, so that at every instant each
// name holds one of the two. Both must exist, on one file system. No fallback: where the file system refuses
// the flag, it fails with EINVAL. Takes folder descriptors (or AT_FDCWD) with names relative to them and gives
// errno.
std::expected<void, int> exchange(int a_dir, const char* a, int b_dir, const char* b);
// A symbolic link at `at` holding `text` unchanged.
std::expected<void, std::string> make_symlink(const std::string& text, const std::filesystem::path& at);
std::expected<std::string, std::string> read_link(const std::filesystem::path& p);
// unlink(2): a link is removed as a link.
std::expected<void, std::string> remove_file(const std::filesystem::path& p);

// Creates or truncates an empty regular file; never follows a link at that name.
std::expected<void, std::string> write_empty_file(const std::filesystem::path& p);

// ---- Working relative to folder descriptors ----------------------------------------------------------------
// Names below are single components relative to an open folder; AT_FDCWD with a path works where noted.

// mkdir with the given permission bits plus owner rwx (so a copy can be filled); fails when anything is there.
std::expected<void, std::string> make_dir_at(int dir_fd, const std::string& name, std::uint32_t mode);
std::expected<void, std::string> make_symlink_at(const std::string& text, int dir_fd, const std::string& name);
std::expected<std::string, std::string> read_link_at(int dir_fd, const std::string& name);

struct CopiedFile {
  std::uint64_t bytes = 0;
  NodeIdentity source;  // read from the open source before its first byte was copied
};
// Copies the data of `from` (opened without following a link at its name) to a file created new at `to`
// (O_CREAT|O_EXCL|O_NOFOLLOW, the source's permission bits), with copy_file_range and a read/write loop where
// the kernel refuses it. When anything fails after the target was created, the partial target is removed, so a
// retry finds the name free. Only the data is copied: no times, owners or extended attributes. AT_FDCWD with
// paths works.
std::expected<CopiedFile, std::string> copy_file_at(int from_dir, const std::string& from, int to_dir,
                                                    const std::string& to);

// Removes what is at `name`: a file or a link with unlinkat, a folder with everything below it, each folder
// on the way opened with O_NOFOLLOW and emptied through its descriptor, so that a link swapped in anywhere is
// removed as a link and never followed. Stops at the first error.
std::expected<void, std::string> remove_tree_at(int dir_fd, const std::string& name);

// syncfs(2) of the file system that holds the open file: data and names written there reach the disk.
std::expected<void, std::string> sync_file_system(int fd);

// fsync(2) of an open folder: the names made or renamed in it reach the disk.
std::expected<void, std::string> sync_folder_entries(int dir_fd);

}  // namespace tarnwell
