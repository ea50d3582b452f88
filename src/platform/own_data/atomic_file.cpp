#include "platform/own_data/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/fs/changes.h"
#include "platform/fs/dir.h"
#include "platform/fs/error.h"
#include "platform/fs/file_io.h"
#include "platform/fs/temp_name.h"
#include "platform/fs/unique_fd.h"
#include "platform/own_data/folders.h"
#include "platform/system/process.h"

namespace tarnwell {
namespace {

// The file that a write to path lands in: the resolved target of a link, else path itself.
std::filesystem::path write_target(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (auto resolved = canonical_path(path)) return *resolved;
  }
  return path;
}

// Best effort: the rename itself is already done. The folder may be reached through a link.
void sync_folder(const std::filesystem::path& folder) {
  auto real = canonical_path(folder.empty() ? std::filesystem::path(".") : folder);
  if (!real) return;
  if (auto dir = open_folder(AT_FDCWD, real->native())) (void)sync_folder_entries(dir->get());
}

// Whether folder lies in the program's own data folder: only there may a name alone mark a temporary.
bool in_data_dir(const std::filesystem::path& folder) {
  auto data = data_dir();
  if (!data) return false;
  auto canonical_data = canonical_path(*data);
  auto canonical_folder = canonical_path(folder.empty() ? std::filesystem::path(".") : folder);
  if (!canonical_data || !canonical_folder) return false;
  auto inner = path_components(canonical_folder->native());
  auto outer = path_components(canonical_data->native());
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                       AtomicWriteOptions options) {
  const std::filesystem::path target = options.follow_link ? write_target(path) : path;
  const std::filesystem::path folder = target.parent_path();
  if (options.create_folders && !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(os_error_text(ec));
  }

  std::filesystem::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = target;
    temp.replace_filename(temporary_name(target.filename().native()));
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (raw < 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  if (raw < 0) return std::unexpected(os_error_text(errno));
  UniqueFd fd(raw);

  auto fail = [&temp](std::string text) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(text));
  };

  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(os_error_text(errno));
  }
  if (!write_all(fd.get(), bytes)) return fail(os_error_text(errno));
  if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  if (fd.close() != 0) return fail(os_error_text(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
  sync_folder(folder);
  return {};
}

void remove_dead_temporaries(const std::filesystem::path& path) {
  const std::filesystem::path target = write_target(path);
  const std::filesystem::path folder = target.parent_path();
  if (!in_data_dir(folder)) return;
  auto items = list_dir(folder.empty() ? std::filesystem::path(".") : folder);
  if (!items) return;
  for (const auto& item : *items) {
    auto pid = temporary_owner(item.name, target.filename().native());
    if (!pid || *pid == process_id() || item.kind != FileType::File || process_running(*pid)) continue;
    (void)remove_file(path_join(folder, item.name));
  }
}

std::expected<std::filesystem::path, std::string> set_aside_unreadable(const std::filesystem::path& path) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string base = path.native() + ".unreadable-" + std::to_string(seconds);
  for (int n = 1; n <= 1000; ++n) {
    std::filesystem::path candidate = n == 1 ? base : base + "-" + std::to_string(n);
    auto renamed = rename_no_replace(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str());
    if (renamed) return candidate;
    if (renamed.error() == EEXIST) continue;
    return std::unexpected(os_error_text(renamed.error()));
  }
  return std::unexpected(os_error_text(EEXIST));
}

}  // namespace tarnwell
