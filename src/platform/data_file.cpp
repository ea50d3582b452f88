#include "platform/data_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/error.h"
#include "platform/file_identity.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

// The files this thread last loaded as usable, with their stamps then. A command loads and saves on one
// thread, so its save need not parse a large file a second time to know it loses nothing.
thread_local std::vector<std::pair<fs::path, FileStamp>> loaded_usable;

void remember_usable(const fs::path& file, const FileStamp& stamp) {
  for (auto& [path, known] : loaded_usable) {
    if (path == file) {
      known = stamp;
      return;
    }
  }
  loaded_usable.emplace_back(file, stamp);
}

bool known_usable(const fs::path& file) {
  const auto now = file_stamp(file);
  if (!now) return false;
  for (const auto& [path, known] : loaded_usable)
    if (path == file) return known == *now;
  return false;
}

enum class Presence { Missing, Present, Unreadable };

// The item at the name itself, a link not followed: a dangling link is there, and does not read.
Presence presence(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) return Presence::Present;
  return errno == ENOENT || errno == ENOTDIR ? Presence::Missing : Presence::Unreadable;
}

// The text of a regular file of valid UTF-8 without a byte-order mark, or why there is none.
std::expected<std::string, DataFile::Read> strict_text(const fs::path& file) {
  switch (presence(file)) {
    case Presence::Missing: return std::unexpected(DataFile::Read::Missing);
    case Presence::Unreadable: return std::unexpected(DataFile::Read::Unusable);
    case Presence::Present: break;
  }
  auto text = read_whole_file(file);
  if (!text) return std::unexpected(DataFile::Read::Unusable);
  // The JSON reader would skip a byte-order mark; the files allow only white space around their value.
  if (text->starts_with("\xEF\xBB\xBF") || lossy_utf8(*text) != *text) return std::unexpected(DataFile::Read::Unusable);
  return std::move(*text);
}

}  // namespace

DataFile::DataFile(std::string name, bool (*usable)(std::string_view)) : name_(std::move(name)), usable_(usable) {}

std::optional<fs::path> DataFile::path() const {
  auto dir = data_dir();
  if (!dir) return std::nullopt;
  return path_join(*dir, name_);
}

std::expected<DataFileLock, std::string> DataFile::lock(bool create) {
  DataFileLock lock;
  lock.threads_ = std::unique_lock<std::mutex>(threads_);
  auto processes = lock_data_dir(create);
  if (!processes) return std::unexpected(processes.error());
  lock.processes_ = std::move(*processes);
  return lock;
}

DataFile::Read DataFile::load(const std::function<bool(std::string_view)>& parse) const {
  auto file = path();
  if (!file) return Read::Missing;
  const auto before = file_stamp(*file);
  auto text = strict_text(*file);
  if (!text) return text.error();
  if (!parse(*text)) return Read::Unusable;
  // The same file before and after the read: the text read is the one it holds.
  if (before && before == file_stamp(*file)) remember_usable(*file, *before);
  return Read::Usable;
}

std::expected<void, std::string> DataFile::save(std::string_view text) const {
  auto dir = data_dir();
  if (!dir) return std::unexpected(std::string("Cannot find home folder"));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  const fs::path file = path_join(*dir, name_);
  if (!known_usable(file)) {
    auto current = strict_text(file);
    const bool unusable = current ? !usable_(*current) : current.error() == Read::Unusable;
    if (unusable) {
      if (auto aside = set_aside_unreadable(file); !aside) return std::unexpected(aside.error());
    }
  }
  remove_dead_temporaries(file);
  return write_file_atomically(file, text);
}

}  // namespace tarnwell
