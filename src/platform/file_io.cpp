#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace tarnwell {
namespace {

constexpr std::string_view kNotRegular = "Not a regular file";

std::unexpected<FileReadError> fail(int err) { return std::unexpected(FileReadError{err, os_error_text(err)}); }
std::unexpected<FileReadError> not_regular() { return std::unexpected(FileReadError{0, std::string(kNotRegular)}); }

}  // namespace

bool FileReadError::missing() const { return code == ENOENT || code == ENOTDIR; }

std::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path, ReadFileOptions options) {
  return read_whole_file_at(AT_FDCWD, path.c_str(), options);
}

std::expected<std::string, FileReadError> read_whole_file_at(int dir_fd, const char* name, ReadFileOptions options) {
  const int nofollow = options.follow_link ? 0 : AT_SYMLINK_NOFOLLOW;
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, nofollow) != 0) return fail(errno);
  // Opening a device can act on it (a watchdog arms, a tape rewinds): ask first, open only a regular file.
  if (!S_ISREG(st.st_mode)) return not_regular();
  if (static_cast<std::uintmax_t>(st.st_size) > options.max_bytes) return fail(EFBIG);

  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (options.follow_link ? 0 : O_NOFOLLOW);
  UniqueFd fd(::openat(dir_fd, name, flags));
  if (!fd.ok()) return fail(errno);
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return not_regular();
  if (static_cast<std::uintmax_t>(st.st_size) > options.max_bytes) return fail(EFBIG);

  const std::size_t known = static_cast<std::size_t>(st.st_size);
  std::string data;
  // One byte more than the known size, so that the usual file ends in one read.
  data.resize(known > 0 ? known + 1 : std::min<std::size_t>(4096, options.max_bytes + 1));
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(std::min(data.size() * 2, options.max_bytes + 1));
    const ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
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
