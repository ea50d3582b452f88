// The program's own data files in data_dir (the custom-folder list, the restore log), all kept one way: read
// strictly, changed under one lock from load to save, replaced whole and atomically, and an existing file that
// does not read set aside under another name before it is replaced, so that no save loses what a load could
// not read.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/data_lock.h"

namespace tarnwell {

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
  // guard then, and a save reports that on its own. The error is the system error text.
  std::expected<DataFileLock, std::string> lock(bool create);

  enum class Read { Missing, Usable, Unusable };
  // Missing: no home, no data folder or nothing at the name. Otherwise the file is read whole (a link
  // followed); when it is a regular file of valid UTF-8 without a byte-order mark, parse gets its text, keeps
  // what it reads and says whether the text is usable. Anything else is Unusable.
  Read load(const std::function<bool(std::string_view text)>& parse) const;

  // Replaces the file with text: the data folder is made, an existing file that does not read as usable is set
  // aside ("<name>.unreadable-<unix seconds>"), temporaries of writers that died are removed, and the text is
  // written atomically. The file that this thread last loaded as usable is not read again while it is
  // unchanged. Fails with "Cannot find home folder" or the system error text; the file is untouched then.
  std::expected<void, std::string> save(std::string_view text) const;

 private:
  std::string name_;
  bool (*usable_)(std::string_view);
  std::mutex threads_;
};

}  // namespace tarnwell
