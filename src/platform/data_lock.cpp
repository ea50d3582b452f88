#include "platform/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/error.h"
#include "platform/folders.h"

namespace tarnwell {

std::expected<DataDirLock, std::string> lock_data_dir(bool create) {
  auto dir = data_dir();
  if (!dir) return DataDirLock();
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return std::unexpected(os_error_text(ec));
  }
  // Read-only is enough for flock, so an existing lock file on a read-only folder still locks.
  UniqueFd fd(::open(path_join(*dir, ".lock").c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok()) {
    if (!create && errno == ENOENT) return DataDirLock();
    return std::unexpected(os_error_text(errno));
  }
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
  return DataDirLock(std::move(fd));
}

}  // namespace tarnwell
