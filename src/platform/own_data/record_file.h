// A file that one call of the program keeps for itself while it runs: created new, locked with flock(LOCK_EX)
// for as long as it is open, written by appending and syncing. The lock goes with the descriptor, also when the
// process is killed, so another call or process takes a record over only once its owner has ended.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/unique_fd.h"

namespace tarnwell {

class RecordFile {
 public:
  RecordFile() = default;

  // A new file in `folder` (which must exist) named "<stem>-<n>", locked before it is returned. Callers hold a
  // lock that every take_over holds, so no one can take it between its creation and its lock.
  static std::expected<RecordFile, std::string> create(const std::filesystem::path& folder, std::string_view stem);
  // Takes the record at `file` when no one holds it and it is still there (its owner removes it while it holds
  // it); none otherwise.
  static std::optional<RecordFile> take_over(const std::filesystem::path& file);

  bool held() const { return fd_.ok(); }
  const std::filesystem::path& path() const { return path_; }

  // Appends bytes; sync makes what was appended durable.
  std::expected<void, std::string> append(std::string_view bytes);
  std::expected<void, std::string> sync();
  std::expected<std::string, std::string> read_all() const;
  // Removes the file, then lets go of it.
  void remove();

 private:
  RecordFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::filesystem::path path_;
};

// The regular files in a folder, none when it cannot be listed.
std::vector<std::filesystem::path> record_files_in(const std::filesystem::path& folder);

}  // namespace tarnwell
