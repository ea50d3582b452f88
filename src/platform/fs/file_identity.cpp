/*
 * Turns stat results into the identity records declared beside it. identity_from copies device,
 * inode, size, change time, permission bits and kind. identity_at reads them by name without
 * following a link at that name, and identity_of reads them from an open descriptor; both fail
 * with the system error text. name_identity wraps lstat and file_stamp wraps stat, and each gives
 * none on failure with no reason kept.
 */
#include "platform/fs/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/fs/error.h"

namespace tarnwell {

NodeIdentity identity_from(const struct stat& st) {
  NodeIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.change_seconds = st.st_ctim.tv_sec;
  id.change_nanoseconds = st.st_ctim.tv_nsec;
  // Only the permission, set-id and sticky bits are kept here; the type bits go to kind through
  // file_type_of_mode instead.
  id.mode = st.st_mode & 07777;
  id.kind = file_type_of_mode(st.st_mode);
  return id;
}

std::expected<NodeIdentity, std::string> identity_at(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(os_error_text(errno));
  return identity_from(st);
}

std::expected<NodeIdentity, std::string> identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error_text(errno));
  return identity_from(st);
}

std::optional<NameIdentity> name_identity(const std::filesystem::path& p) {
  struct stat st;
  // A missing name and an unreadable one both give none, so the caller cannot tell them apart.
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return NameIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_nlink), file_type_of_mode(st.st_mode)};
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Folds a timespec into one nanosecond count, e.g. 2 s and 5 ns give 2000000005.
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace tarnwell
