// The one directory walker. Entries come in listing order, depth first; links below the root are reported
// and never entered; a root that is a link is followed; an unreadable folder or vanished entry is skipped and
// the walk goes on. File types come from the listing; metadata is read only when asked for (one fstatat).
#pragma once
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

enum class EntryType { File, Dir, Link, Other };

struct EntryInfo {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // Unix seconds, 0 when before 1970
  EntryType type = EntryType::Other;
};

class WalkEntry {
 public:
  const std::string& path() const { return path_; }      // root joined with the names below it (bytes)
  std::string_view name() const { return name_; }        // last component (bytes); for the root, the root path
  EntryType type() const { return type_; }
  int depth() const { return depth_; }                   // root is 0
  // lstat-like metadata (links not followed; for the root, followed). Absent when it cannot be read.
  std::optional<EntryInfo> info() const;

  // Internal: filled by the walker.
  std::string path_;
  std::string_view name_;
  EntryType type_ = EntryType::Other;
  int depth_ = 0;
  int dir_fd_ = -1;  // folder holding the entry, -1 for the root
};

enum class WalkAction { Continue, SkipDir, Stop };

struct WalkOptions {
  int min_depth = 0;        // entries shallower than this are not reported (but are walked)
  int max_depth = INT_MAX;  // folders at this depth are reported but not entered
};

// Calls visit for every entry; the return value of visit for a folder decides whether it is entered.
void walk(const std::filesystem::path& root, const WalkOptions& options,
          const std::function<WalkAction(const WalkEntry&)>& visit);

struct TreeTotals {
  std::uint64_t bytes = 0;   // sum of regular files' lengths (links not followed, never counted)
  std::int64_t newest = 0;   // newest mtime of those files, 0 when none
  std::uint64_t files = 0;
};
// Sums the regular files below root (any depth). Order does not matter, so big trees are spread over threads.
TreeTotals sum_tree(const std::filesystem::path& root);

}  // namespace tarnwell
