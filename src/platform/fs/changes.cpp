/*
 * Carries out the file system changes of a move through raw system calls: renames that never
 * replace, exchanges, links, copies and removals. Each call gives either nothing, errno, or the
 * system error text. copy_file_at opens the source, creates the target new, and lets copy_data try
 * copy_file_range before falling back to a buffered read/write loop. remove_tree_at,
 * remove_folder_at and empty_folder work only through open folder descriptors, with the last two
 * calling each other depth first.
 */
#include "platform/fs/changes.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/fs/dir.h"
#include "platform/fs/error.h"
#include "platform/fs/unique_fd.h"

namespace tarnwell {
namespace {

std::unexpected<std::string> last_error() { return std::unexpected(os_error_text(errno)); }

// Turns a 0/-1 system call result into success or the errno text, so it must run before anything
// else can change errno.
std::expected<void, std::string> check(int rc) {
  if (rc != 0) return last_error();
  return {};
}

// The kernel refuses copy_file_range for these, e.g. EXDEV between two different file system types.
bool copy_range_refused(int err) {
  // Any of these hands the whole copy to the read/write loop below; every other errno fails the
  // copy.
  return err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL || err == EPERM || err == EBADF ||
         err == ETXTBSY;
}

constexpr std::size_t kCopyBufferBytes = 128 * 1024;  // as cp reads and writes
// Up to 1 GiB per copy_file_range call; larger files take more calls, because the loop repeats
// until a call returns 0.
constexpr std::size_t kCopyRangeChunk = std::size_t{1} << 30;

std::expected<std::uint64_t, std::string> copy_data(int in, int out) {
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyRangeChunk, 0);
    if (n > 0) {
      total += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) {
      // Some file systems report 0 for files that do have data (procfs); the loop below settles it.
      if (total != 0) return total;
      break;
    }
    if (errno == EINTR) continue;
    if (copy_range_refused(errno)) break;
    return last_error();
  }

  // Offsets advanced with what copy_file_range did, so the loop goes on from there. One buffer per thread:
  // a tree of small files would otherwise map and unmap a fresh one for every file.
  thread_local const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferBytes);
  for (;;) {
    ssize_t n = ::read(in, buffer.get(), kCopyBufferBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return total;
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the rest of this read is written from `done`
    // until all n bytes are out; EINTR retries the same slice.
    while (done < static_cast<std::size_t>(n)) {
      ssize_t w = ::write(out, buffer.get() + done, static_cast<std::size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      // A write that accepts nothing would loop forever, so it ends the copy as an error.
      if (w == 0) return std::unexpected(std::string("failed to write whole buffer"));
      done += static_cast<std::size_t>(w);
    }
    total += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

std::expected<CopiedFile, std::string> copy_file_at(int from_dir, const std::string& from, int to_dir,
                                                    const std::string& to) {
  // O_NONBLOCK: a FIFO inside a copied tree must not hang the move; regular files ignore it.
  UniqueFd in{::openat(from_dir, from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW)};
  if (!in.ok()) return last_error();
  struct stat st {};
  // The stat comes from the open descriptor, so the identity and permission bits describe the file
  // actually read, even if its name changes afterwards.
  if (::fstat(in.get(), &st) != 0) return last_error();
  // Only the bits in 0777 are passed on, so setuid, setgid and sticky bits are dropped; O_EXCL
  // makes an existing name an error rather than overwriting it.
  UniqueFd out{::openat(to_dir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777)};
  if (!out.ok()) return last_error();
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  auto copied = copy_data(in.get(), out.get());
  // close can report a deferred write error, so a failing close also discards the copy.
  if (copied && out.close() != 0) copied = last_error();
  if (!copied) {
    ::unlinkat(to_dir, to.c_str(), 0);  // ours: O_EXCL created it in this call
    return std::unexpected(copied.error());
  }
  return CopiedFile{*copied, identity_from(st)};
}

namespace {

std::expected<void, std::string> remove_folder_at(int dir_fd, const char* name);

// Empties an open folder, depth first. Folders are told by their entry type, so a link is unlinked, never
// opened.
std::expected<void, std::string> empty_folder(int dir) {
  auto items = list_dir(dir);
  if (!items) return std::unexpected(items.error());
  for (const DirItem& item : *items) {
    if (item.kind != FileType::Dir) {
      if (::unlinkat(dir, item.name.c_str(), 0) == 0) continue;
      if (errno != EISDIR) return last_error();  // it became a folder since the listing
    }
    // Reached both for listed folders and for entries that turned into folders after the listing.
    if (auto removed = remove_folder_at(dir, item.name.c_str()); !removed) return removed;
  }
  return {};
}

std::expected<void, std::string> remove_folder_at(int dir_fd, const char* name) {
  // O_NOFOLLOW: if a link has replaced the folder at this name, the open fails and the removal
  // stops with that error, rather than following the link.
  auto inner = open_folder(dir_fd, name);
  if (!inner) return std::unexpected(inner.error());
  if (auto emptied = empty_folder(inner->get()); !emptied) return emptied;
  // The folder is removed only after it has been emptied; an entry added in the meantime makes
  // this fail with ENOTEMPTY.
  return check(::unlinkat(dir_fd, name, AT_REMOVEDIR));
}
}  // namespace

std::expected<FileType, std::string> node_kind(const std::filesystem::path& p, bool follow) {
  struct stat st {};
  // A dangling link fails only with follow; without it, the link itself is reported.
  int rc = follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (rc != 0) return last_error();
  return file_type_of_mode(st.st_mode);
}

std::expected<void, int> rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
  struct stat st {};
  if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  // Folders cannot be hard-linked, so they go straight to the check-then-rename path.
  if (!S_ISDIR(st.st_mode)) {
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
      if (::unlinkat(from_dir, from, 0) == 0) return {};
      int err = errno;
      ::unlinkat(to_dir, to, 0);  // made by the linkat above
      return std::unexpected(err);
    }
    // Other errors, such as EEXIST when something is already at `to`, are returned as they are;
    // only a file system without hard links falls through.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return std::unexpected(errno);
  }
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return std::unexpected(EEXIST);
  if (errno != ENOENT) return std::unexpected(errno);
  if (::renameat(from_dir, from, to_dir, to) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto renamed = rename_no_replace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
  if (!renamed) return std::unexpected(os_error_text(renamed.error()));
  return {};
}

std::expected<void, int> exchange(int a_dir, const char* a, int b_dir, const char* b) {
  if (::renameat2(a_dir, a, b_dir, b, RENAME_EXCHANGE) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, std::string> make_symlink(const std::string& text, const std::filesystem::path& at) {
  return check(::symlink(text.c_str(), at.c_str()));
}

std::expected<std::string, std::string> read_link(const std::filesystem::path& p) {
  std::string text(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(p.c_str(), text.data(), text.size());
    if (n < 0) return last_error();
    // readlink does not say how long the target is, so a result that fills the buffer may be cut
    // short; the buffer doubles (256, 512, 1024 and so on) until the text fits with room to spare.
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

std::expected<void, std::string> remove_file(const std::filesystem::path& p) { return check(::unlink(p.c_str())); }

std::expected<void, std::string> write_empty_file(const std::filesystem::path& p) {
  // O_TRUNC empties an existing regular file at the name, while O_NOFOLLOW makes a link there fail
  // instead of truncating its target.
  UniqueFd fd{::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (!fd.ok()) return last_error();
  if (fd.close() != 0) return last_error();
  return {};
}

std::expected<void, std::string> make_dir_at(int dir_fd, const std::string& name, std::uint32_t mode) {
  // For example, 0555 becomes 0755 and 0644 becomes 0744; the process umask still applies on top.
  return check(::mkdirat(dir_fd, name.c_str(), (mode & 0777) | S_IRWXU));
}

std::expected<void, std::string> make_symlink_at(const std::string& text, int dir_fd, const std::string& name) {
  return check(::symlinkat(text.c_str(), dir_fd, name.c_str()));
}

std::expected<std::string, std::string> read_link_at(int dir_fd, const std::string& name) {
  std::string text(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir_fd, name.c_str(), text.data(), text.size());
    if (n < 0) return last_error();
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

std::expected<void, std::string> remove_tree_at(int dir_fd, const std::string& name) {
  struct stat st {};
  // Uses lstat semantics, so a link to a folder is unlinked as a link and never descended into.
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return remove_folder_at(dir_fd, name.c_str());
  return check(::unlinkat(dir_fd, name.c_str(), 0));
}

std::expected<void, std::string> sync_file_system(int fd) { return check(::syncfs(fd)); }

std::expected<void, std::string> sync_folder_entries(int dir_fd) { return check(::fsync(dir_fd)); }

}  // namespace tarnwell
