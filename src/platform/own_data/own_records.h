// The folders whose entries are the records of the Trash or of this program: every trash folder (trash_folders)
// and the data folder. Trashing or moving one of them, anything in one, or a folder that holds one (the home
// folder, "/") would take those records away from their owner.
#pragma once
#include <filesystem>
#include <string_view>
#include <vector>

namespace tarnwell {

// The reason given after "Refusing to trash {path}: " or "Refusing to move {path}: ".
inline constexpr std::string_view kOwnRecordsReason = "it holds the Trash's or Tarnwell's own records";

// The folders as they are when it is made: a command that checks many paths makes one.
class OwnRecords {
 public:
  OwnRecords();
  // Whether the entry at `path` (an absolute path; its last component is not followed, so a link is judged as
  // the link) is one of those folders, lies inside one, or holds one; the home folder and "/" always do.
  bool holds(const std::filesystem::path& path) const;
  // Whether `folder` is one of those folders or lies inside one: a move into it would write among the records.
  bool inside(const std::filesystem::path& folder) const;

 private:
  std::vector<std::filesystem::path> records_;  // each twice: as the entry at its path and where it leads
  std::vector<std::filesystem::path> homes_;    // the home folder in the same two forms
};

bool holds_own_records(const std::filesystem::path& path);
bool inside_own_records(const std::filesystem::path& folder);

}  // namespace tarnwell
