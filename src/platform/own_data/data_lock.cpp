#include "platform/own_data/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/fs/error.h"
#include "platform/own_data/folders.h"
#include "platform/text/text.h"

namespace tarnwell {
namespace {

std::string not_regular(const std::filesystem::path& file) {
  return "Cannot lock the data folder: " + path_text(file) + " is not a regular file";
}

}  // namespace

std::expected<DataDirLock, std::string> lock_data_dir(bool create) {
  auto dir = data_dir();
  if (!dir) return DataDirLock();
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return std::unexpected(os_error_text(ec));
  }
  const std::filesystem::path file = path_join(*dir, ".lock");
  // Only a regular file is opened: a FIFO planted there would block the open until a writer came, and a
  // device could act on being opened. Asked first, then checked again on what the open gave.
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(file));
  } else if (errno == ENOENT && !create) {
    return DataDirLock();
  }
  // Read-only is enough for flock, so an existing lock file on a read-only folder still locks.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.ok()) {
    if (!create && errno == ENOENT) return DataDirLock();
    return std::unexpected(os_error_text(errno));
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(file));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
  return DataDirLock(std::move(fd));
}

}  // namespace tarnwell
