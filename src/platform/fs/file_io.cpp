#include "platform/fs/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/fs/error.h"
#include "platform/fs/unique_fd.h"

namespace tarnwell {
namespace {

constexpr std::string_view kNotRegular = "Not a regular file";

std::unexpected<FileReadError> fail(int err) { return std::unexpected(FileReadError{err, os_error_text(err)}); }
std::unexpected<FileReadError> not_regular() { return std::unexpected(FileReadError{0, std::string(kNotRegular)}); }

// Opening a device can act on it (a watchdog arms, a tape rewinds): the type is asked first and only a regular
// file is opened, non-blocking, and the descriptor's own type is checked again. A file over max_bytes is
// refused with EFBIG before it is opened. st is the open file's.
std::expected<UniqueFd, FileReadError> open_regular(int dir_fd, const char* name, bool follow_link, struct stat& st,
                                                    std::size_t max_bytes) {
  const int nofollow = follow_link ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::fstatat(dir_fd, name, &st, nofollow) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return not_regular();
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return fail(EFBIG);

  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  UniqueFd fd(::openat(dir_fd, name, flags));
  if (!fd.ok()) return fail(errno);
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return not_regular();
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return fail(EFBIG);
  return fd;
}

}  // namespace

bool FileReadError::missing() const { return code == ENOENT || code == ENOTDIR; }

std::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path, ReadFileOptions options) {
  return read_whole_file_at(AT_FDCWD, path.c_str(), options);
}

std::expected<std::string, FileReadError> read_whole_file_at(int dir_fd, const char* name, ReadFileOptions options) {
  struct stat st {};
  auto fd = open_regular(dir_fd, name, options.follow_link, st, options.max_bytes);
  if (!fd) return std::unexpected(fd.error());

  const std::size_t known = static_cast<std::size_t>(st.st_size);
  std::string data;
  // One byte more than the known size, so that the usual file ends in one read.
  data.resize(known > 0 ? known + 1 : std::min<std::size_t>(4096, options.max_bytes + 1));
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(std::min(data.size() * 2, options.max_bytes + 1));
    const ssize_t n = ::read(fd->get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    used += static_cast<std::size_t>(n);
    if (used > options.max_bytes) return fail(EFBIG);
    if (n == 0) break;
    // A short read that reaches the size fstat gave is the end of a regular file; files that report no size
    // (such as those of /proc) are read until a read gives nothing.
    if (known > 0 && used >= known && used < data.size()) break;
  }
  data.resize(used);
  return data;
}

std::expected<std::string, FileReadError> read_file_start(const std::filesystem::path& path, std::size_t bytes,
                                                          std::size_t chunk_bytes) {
  struct stat st {};
  auto fd = open_regular(AT_FDCWD, path.c_str(), true, st, SIZE_MAX);
  if (!fd) return std::unexpected(fd.error());
  std::string data(bytes, '\0');
  std::size_t used = 0;
  while (used < bytes) {
    const ssize_t n =
        ::read(fd->get(), data.data() + used, std::min(bytes - used, std::max<std::size_t>(1, chunk_bytes)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  data.resize(used);
  return data;
}

std::expected<std::uint64_t, FileReadError> regular_file_size(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return not_regular();
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, FileReadError> check_folder_listable(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return fail(errno);
  return {};
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tarnwell
