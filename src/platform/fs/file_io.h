// File reads and complete writes: every reader of the program's and the tools' files goes through here (the
// move's copy and content comparison, which read open descriptors, are in changes.h and move_external/proof.h),
// so a FIFO, a device or a link to /dev/zero where a small file should be answers at once instead of hanging.
// scripts/check-format refuses std::ifstream, std::filesystem::file_size and the like in the program's sources.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwell {

// The largest file read whole; real settings files, manifests and logs are far smaller.
inline constexpr std::size_t kMaxWholeFileBytes = 32u << 20;

struct FileReadError {
  int code = 0;      // the errno, or 0 when the item exists but is not a regular file
  std::string text;  // "No such file or directory (os error 2)", "Not a regular file", "File too large (os error 27)"

  // Nothing is there: ENOENT, or ENOTDIR for a path through a file.
  bool missing() const;
};

struct ReadFileOptions {
  std::size_t max_bytes = kMaxWholeFileBytes;  // a longer file fails with EFBIG, without being read
  bool follow_link = true;                     // false: a link at the last component is not a regular file
};

// Reads the regular file at path whole. The item is asked for its type before it is opened, so a device is
// never opened unless it is swapped in between that query and the open; the open is non-blocking and the
// descriptor's own type is checked again, so even then nothing but a regular file is read.
std::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path,
                                                          ReadFileOptions options = {});
// The same for name relative to the folder descriptor dir_fd (AT_FDCWD for the working folder).
std::expected<std::string, FileReadError> read_whole_file_at(int dir_fd, const char* name,
                                                             ReadFileOptions options = {});

// Reads at most `bytes` from the start of the regular file at path (a link followed), for a sample of a file of
// any size; shorter when the file is. Opened as read_whole_file opens; each read(2) asks for at most
// chunk_bytes.
std::expected<std::string, FileReadError> read_file_start(const std::filesystem::path& path, std::size_t bytes,
                                                          std::size_t chunk_bytes);

// stat(2) of path (a link followed): the size of the regular file there.
std::expected<std::uint64_t, FileReadError> regular_file_size(const std::filesystem::path& path);

// Opens the folder at path for listing (following a link) and closes it again: the system's reason when it
// cannot be listed, for walkers that skip such folders silently.
std::expected<void, FileReadError> check_folder_listable(const std::filesystem::path& path);

// Writes all of bytes to fd, going on after short writes and EINTR. False on the first other failure, with
// errno telling which; some of bytes may then have been written.
bool write_all(int fd, std::string_view bytes);

}  // namespace tarnwell
