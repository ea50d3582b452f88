#include "platform/own_data/data_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fs/error.h"
#include "platform/fs/file_identity.h"
#include "platform/fs/file_io.h"
#include "platform/own_data/atomic_file.h"
#include "platform/own_data/folders.h"
#include "platform/text/text.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

// What stood at a data file's name, as much as it takes to tell later whether it is still the same: the bytes
// of a file that reads (by length and hash, so that no copy of a large file is kept), else the item itself.
struct Seen {
  enum class Kind { Missing, Bytes, Unreadable } kind = Kind::Missing;
  std::uint64_t size = 0;
  std::size_t hash = 0;
  // The item at the name (a link not followed) when it does not read, and the error of looking at it.
  std::uint64_t device = 0, inode = 0, mode = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  int error = 0;
  bool operator==(const Seen&) const = default;
};

struct Look {
  Seen seen;
  std::optional<std::string> text;  // with Kind::Bytes
};

Look look(const fs::path& file) {
  Look out;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return out;
    out.seen.kind = Seen::Kind::Unreadable;
    out.seen.error = errno;
    return out;
  }
  auto text = read_whole_file(file, {.max_bytes = kMaxDataFileBytes});
  if (text) {
    out.seen.kind = Seen::Kind::Bytes;
    out.seen.size = text->size();
    out.seen.hash = std::hash<std::string_view>{}(*text);
    out.text = std::move(*text);
    return out;
  }
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  out.seen = {.kind = Seen::Kind::Unreadable,
              .size = static_cast<std::uint64_t>(st.st_size),
              .device = static_cast<std::uint64_t>(st.st_dev),
              .inode = static_cast<std::uint64_t>(st.st_ino),
              .mode = st.st_mode,
              .mtime_ns = ns(st.st_mtim),
              .ctime_ns = ns(st.st_ctim),
              .error = text.error().code};
  return out;
}

// Valid UTF-8 without a byte-order mark: the JSON reader would skip the mark, and the files allow only white
// space around their value.
bool strict_text(const std::string& text) { return !text.starts_with("\xEF\xBB\xBF") && lossy_utf8(text) == text; }

// What this thread's last load of a file found there, and its verdict. A command loads and saves on one thread,
// so its save knows from this whether the file is still the one its change was made to, without parsing a large
// file a second time.
struct Loaded {
  fs::path file;
  Seen seen;
  DataFile::Read read;
};
thread_local std::vector<Loaded> loaded;

Loaded* last_load(const fs::path& file) {
  for (auto& entry : loaded)
    if (entry.file == file) return &entry;
  return nullptr;
}

void remember(const fs::path& file, const Seen& seen, DataFile::Read read) {
  if (auto* known = last_load(file)) *known = {file, seen, read};
  else loaded.push_back({file, seen, read});
}

void forget(const fs::path& file) {
  std::erase_if(loaded, [&](const Loaded& entry) { return entry.file == file; });
}

std::string size_text(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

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
  // A change starts from its own load: nothing an earlier command of this thread saw counts for it.
  if (auto file = path()) forget(*file);
  auto processes = lock_data_dir(create);
  if (!processes) return std::unexpected(processes.error());
  lock.processes_ = std::move(*processes);
  return lock;
}

DataFile::Read DataFile::load(const std::function<bool(std::string_view)>& parse) const {
  auto file = path();
  if (!file) return Read::Missing;
  auto found = look(*file);
  Read read = Read::Unusable;
  if (found.seen.kind == Seen::Kind::Missing) read = Read::Missing;
  else if (found.text && strict_text(*found.text) && parse(*found.text)) read = Read::Usable;
  remember(*file, found.seen, read);
  return read;
}

std::expected<void, std::string> DataFile::save(std::string_view text) const {
  auto dir = data_dir();
  if (!dir) return std::unexpected(std::string("Cannot find home folder"));
  // A file longer than this would never load again.
  if (text.size() > kMaxDataFileBytes)
    return std::unexpected(name_ + " would grow past " + size_text(kMaxDataFileBytes) +
                           ", the most that is read back; nothing was changed");
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  const fs::path file = path_join(*dir, name_);

  auto now = look(file);
  const Loaded* before = last_load(file);
  bool set_aside = false;
  if (before && before->seen == now.seen) {
    // The file the change was made to: what the load could not read is kept aside.
    set_aside = before->read == Read::Unusable;
  } else if (now.seen.kind != Seen::Kind::Missing) {
    const bool usable = now.text && strict_text(*now.text) && usable_(*now.text);
    // Changed since the load: a file that reads now holds what this change never saw.
    if (usable && before) return std::unexpected(name_ + " changed on disk during this change and was left as it is");
    set_aside = !usable;
  }
  if (set_aside) {
    if (auto aside = set_aside_unreadable(file); !aside) return std::unexpected(aside.error());
  }
  remove_dead_temporaries(file);
  auto written = write_file_atomically(file, text);
  if (written) {
    remember(file, {.kind = Seen::Kind::Bytes, .size = text.size(), .hash = std::hash<std::string_view>{}(text)},
             Read::Usable);
  }
  return written;
}

}  // namespace tarnwell
