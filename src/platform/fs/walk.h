// The one directory walker. Entries come in listing order, depth first; links below the root are reported
// and never entered; a root that is a link is followed; an unreadable folder or vanished entry is skipped and
// the walk goes on. File types come from the listing; metadata is read only when asked for (one fstatat).
#pragma once
#include <climits>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/fs/file_type.h"
#include "platform/system/workers.h"

namespace tarnwell {

struct EntryInfo {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // Unix seconds, 0 when before 1970
  FileType type = FileType::Other;
};

class WalkEntry {
 public:
  const std::string& path() const { return path_; }  // root joined with the names below it (bytes)
  // Last component (bytes); for the root, the last component of the root path as given.
  std::string_view name() const { return std::string_view(path_).substr(name_offset_); }
  std::string_view root() const { return std::string_view(path_).substr(0, root_length_); }
  // The names between the root and the entry, joined by "/"; empty for the root.
  std::string_view below_root() const {
    return depth_ == 0 ? std::string_view() : std::string_view(path_).substr(below_root_offset_);
  }
  FileType type() const { return type_; }
  int depth() const { return depth_; }  // root is 0
  // lstat-like metadata (links not followed; for the root, followed), or the system's reason it cannot be read.
  std::expected<EntryInfo, std::error_code> info() const;
  // Where the entry stands in a depth-first walk: the listing index of it and of each folder above it.
  // Comparing these lexicographically gives the order walk() reports entries in.
  std::span<const std::uint32_t> order() const { return order_; }

 private:
  friend class Walker;  // fills the entry as the walk goes
  std::string path_;
  std::size_t name_offset_ = 0;
  std::size_t root_length_ = 0;
  std::size_t below_root_offset_ = 0;
  FileType type_ = FileType::Other;
  int depth_ = 0;
  int dir_fd_ = -1;  // folder holding the entry, -1 for the root
  std::span<const std::uint32_t> order_;
};

enum class WalkAction { Continue, SkipDir, Stop };

struct WalkOptions {
  int min_depth = 0;        // entries shallower than this are not reported (but are walked)
  int max_depth = INT_MAX;  // folders at this depth are reported but not entered
};

using WalkVisit = std::function<WalkAction(const WalkEntry&)>;

// Calls visit for every entry; the return value of visit for a folder decides whether it is entered.
void walk(const std::filesystem::path& root, const WalkOptions& options, const WalkVisit& visit);

// The same walk with folders listed on several threads: visit is called from any of them, at the same time,
// and Stop acts as SkipDir. Entries' order() says where each stands in the order walk() gives.
void walk_parallel(const std::filesystem::path& root, const WalkOptions& options, const WalkVisit& visit);

struct TreeTotals {
  std::uint64_t bytes = 0;  // sum of regular files' lengths (links not followed, never counted)
  std::int64_t newest = 0;  // newest mtime of those files, 0 when none
  std::uint64_t files = 0;
};
// Sums the regular files below root (any depth; a link at root itself is followed). Order does not matter, so
// big trees are spread over up to `threads` workers (system/workers.h); 1 sums on the calling thread alone, for callers
// that sum many trees side by side.
TreeTotals sum_tree(const std::filesystem::path& root, unsigned threads = worker_count());

}  // namespace tarnwell
