#include "platform/own_data/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/changes.h"
#include "platform/fs/dir.h"
#include "platform/fs/error.h"
#include "platform/fs/file_io.h"
#include "platform/own_data/folders.h"

namespace tarnwell {
namespace {

constexpr int kAttempts = 1000;

bool lock(int fd, bool wait) {
  for (;;) {
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::expected<RecordFile, std::string> RecordFile::create(const std::filesystem::path& folder, std::string_view stem) {
  const std::string base = std::string(stem) + "-";
  for (int n = 1; n <= kAttempts; ++n) {
    std::filesystem::path file = path_join(folder, base + std::to_string(n));
    UniqueFd fd{::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0600)};
    if (!fd.ok()) {
      if (errno == EEXIST) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (!lock(fd.get(), true)) {
      std::string error = os_error_text(errno);
      ::unlink(file.c_str());
      return std::unexpected(error);
    }
    // The name must outlive a power loss as much as what is written to the file.
    if (auto dir = open_folder(AT_FDCWD, folder.native())) (void)sync_folder_entries(dir->get());
    return RecordFile(std::move(fd), std::move(file));
  }
  return std::unexpected(os_error_text(EEXIST));
}

std::optional<RecordFile> RecordFile::take_over(const std::filesystem::path& file) {
  UniqueFd fd{::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_APPEND | O_NONBLOCK)};
  if (!fd.ok() || !lock(fd.get(), false)) return std::nullopt;
  struct stat held {
  }, now{};
  if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return std::nullopt;
  if (::lstat(file.c_str(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) return std::nullopt;
  return RecordFile(std::move(fd), file);
}

std::expected<void, std::string> RecordFile::append(std::string_view bytes) {
  if (!write_all(fd_.get(), bytes)) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<void, std::string> RecordFile::sync() {
  if (::fdatasync(fd_.get()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<std::string, std::string> RecordFile::read_all() const {
  std::string out;
  char buffer[8192];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > kMaxWholeFileBytes) return std::unexpected(os_error_text(EFBIG));
    out.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

void RecordFile::remove() {
  if (!fd_.ok()) return;
  ::unlink(path_.c_str());
  fd_.reset();
}

std::vector<std::filesystem::path> record_files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  auto items = list_dir(folder);
  if (!items) return out;
  for (const DirItem& item : *items)
    if (item.kind == FileType::File) out.push_back(path_join(folder, item.name));
  return out;
}

}  // namespace tarnwell
