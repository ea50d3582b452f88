// The program's own data files in data_dir (the custom-folder list, the restore log), all kept one way: read
// strictly, changed under one lock from load to save, replaced whole and atomically, and an existing file that
// does not read set aside under another name before it is replaced, so that no save loses what a load could
// not read; a file that changed since the load of a change is not replaced with it.
#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/own_data/data_lock.h"

namespace tarnwell {

// The longest data file read, and so the longest written: a save never leaves what a load would refuse.
inline constexpr std::size_t kMaxDataFileBytes = 64u << 20;

// Held by a change of a data file from its load to the end of its save: the file's lock among this process's
// threads, and flock(LOCK_EX) on data_dir/.lock, an empty file that never holds data, which other processes of
// the program honour. Both go with it.
class DataFileLock {
 public:
  DataFileLock() = default;
  // False when there was no lock file to take (see DataFile::lock); the threads' lock is held all the same.
  bool held_across_processes() const { return processes_.held(); }

 private:
  friend class DataFile;
  std::unique_lock<std::mutex> threads_;
  DataDirLock processes_;
};

class DataFile {
 public:
  // The file `name` in data_dir. `usable` says whether a text is a file of this kind; it is only ever given
  // valid UTF-8 without a byte-order mark.
  DataFile(std::string name, bool (*usable)(std::string_view text));
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // data_dir joined with the name; none without a home folder.
  std::optional<std::filesystem::path> path() const;

  // Waits until no other holder has the lock. With create the data folder (and its parents) is made first;
  // without it a missing data folder gives no lock file to take, as does a missing home: there is no file to
  // guard then, and a save reports that on its own. The error is lock_data_dir's.
  std::expected<DataFileLock, std::string> lock(bool create);

  enum class Read { Missing, Usable, Unusable };
  // Missing: no home, no data folder or nothing at the name. Otherwise the file is read whole (a link
  // followed, up to kMaxDataFileBytes); when it is a regular file of valid UTF-8 without a byte-order mark,
  // parse gets its text, keeps what it reads and says whether the text is usable. Anything else is Unusable.
  // What was found is remembered for this thread's next save of the file.
  Read load(const std::function<bool(std::string_view text)>& parse) const;

  // Replaces the file with text: the data folder is made, temporaries of writers that died are removed, and
  // the text is written atomically. What stands at the name is first compared with what this thread's last
  // load (or save) of the file found: the same file that load could not read is set aside
  // ("<name>.unreadable-<unix seconds>"); a file that changed since and reads as usable now holds what the
  // change never saw, and the save fails with a message instead; one that changed and does not read is set
  // aside. Without such a load, only a file that does not read is set aside. Fails with "Cannot find home
  // folder", a message when text is longer than kMaxDataFileBytes or the file changed, or the system error
  // text; the file is untouched then.
  std::expected<void, std::string> save(std::string_view text) const;

 private:
  std::string name_;
  bool (*usable_)(std::string_view);
  std::mutex threads_;
};

}  // namespace tarnwell
