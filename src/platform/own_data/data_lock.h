// The lock that a second Tarnwell process on the same home honours: flock(LOCK_EX) on data_dir/.lock, an empty
// file that never holds data. Commands that load, change and save a data file hold it from the load to the end
// of the save; the file is closed, and the lock released, when the DataDirLock goes.
#pragma once
#include <expected>
#include <string>

#include "platform/fs/unique_fd.h"

namespace tarnwell {

class DataDirLock {
 public:
  DataDirLock() = default;
  explicit DataDirLock(UniqueFd fd) : fd_(std::move(fd)) {}
  // False for the empty lock given when there was nothing to lock (see lock_data_dir).
  bool held() const { return fd_.ok(); }

 private:
  UniqueFd fd_;
};

// Waits until no other holder has the lock. With create the data folder (and its parents) is made first;
// without it a missing data folder gives the empty lock, as does a missing home: with no folder there is no
// file to guard, and the save reports that on its own. Anything but a regular file at .lock (a FIFO, a link, a
// device) is refused without waiting. The error is the system error text, or says the lock file is not a
// regular file.
std::expected<DataDirLock, std::string> lock_data_dir(bool create);

}  // namespace tarnwell
