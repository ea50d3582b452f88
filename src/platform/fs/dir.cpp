/*
 * Lists folders with raw getdents64 into one DirListing. Its entries hold offsets into a single
 * NUL-separated name string, together with the type the kernel reported. A type the kernel leaves
 * unknown is filled in by fstatat when asked for. list_dir turns a listing into DirItems, and
 * open_folder opens one level down without following links.
 */
#include "platform/fs/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/error.h"

namespace tarnwell {
namespace {

// Mirrors each record the kernel writes for getdents64; the records vary in length and are stepped
// through by d_reclen.
struct linux_dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  __extension__ char d_name[];  // the kernel's layout; a flexible array member is a GNU extension in C++
};

constexpr std::size_t kDentsBuffer = 64 * 1024;

std::optional<FileType> type_of_d_type(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return FileType::File;
    case DT_DIR: return FileType::Dir;
    case DT_LNK: return FileType::Link;
    case DT_UNKNOWN: return std::nullopt;
    // FIFOs, sockets and devices all map to Other; only DT_UNKNOWN leaves the type open for a
    // later fstatat.
    default: return FileType::Other;
  }
}

}  // namespace

std::expected<void, int> DirListing::read(int dir_fd) {
  // One buffer per thread: a read is over before the next one on the thread starts.
  thread_local std::vector<char> buffer(kDentsBuffer);
  entries_.clear();
  names_.clear();
  (void)::lseek(dir_fd, 0, SEEK_SET);  // as rewinddir does: a fresh descriptor is at the start anyway
  for (;;) {
    // Each call fills the buffer with as many whole records as fit and returns their total size in
    // bytes; 0 means the whole folder has been read.
    const long n = ::syscall(SYS_getdents64, dir_fd, buffer.data(), buffer.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const linux_dirent64*>(buffer.data() + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      // Skips exactly "." and ".."; a name such as "..x" is kept.
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      const std::size_t length = std::strlen(name);
      // Offsets rather than pointers, because names_ may reallocate as it grows.
      entries_.push_back({names_.size(), length, type_of_d_type(d->d_type)});
      names_.append(name, length);
      names_.push_back('\0');
    }
  }
}

std::expected<FileType, int> DirListing::type(int dir_fd, std::size_t i) const {
  if (auto listed = listed_type(i)) return *listed;
  struct stat st {};
  if (::fstatat(dir_fd, name(i), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return file_type_of_mode(st.st_mode);
}

std::expected<std::vector<DirItem>, std::string> list_dir(int dir_fd) {
  DirListing listing;
  if (auto read = listing.read(dir_fd); !read) return std::unexpected(os_error_text(read.error()));
  std::vector<DirItem> items;
  items.reserve(listing.size());
  for (std::size_t i = 0; i < listing.size(); ++i) {
    auto type = listing.type(dir_fd, i);
    // A single failed fstatat, for example for an entry removed since the listing, fails the whole
    // list.
    if (!type) return std::unexpected(os_error_text(type.error()));
    items.push_back({std::string(listing.name_view(i)), *type});
  }
  return items;
}

std::expected<std::vector<DirItem>, std::string> list_dir(const std::filesystem::path& p) {
  UniqueFd fd{::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!fd.ok()) return std::unexpected(os_error_text(errno));
  return list_dir(fd.get());
}

bool leads_to_folder(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<UniqueFd, std::string> open_folder(int dir_fd, const std::string& name) {
  UniqueFd fd{::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (!fd.ok()) return std::unexpected(os_error_text(errno));
  return fd;
}

}  // namespace tarnwell
