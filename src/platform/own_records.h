// The folders whose entries are the records of the Trash or of this program: every trash folder (trash_folders)
// and the data folder. Trashing or moving one of them, anything in one, or a folder that holds one (the home
// folder, "/") would take those records away from their owner.
#pragma once
#include <filesystem>
#include <string_view>

namespace tarnwell {

// The reason given after "Refusing to trash {path}: " or "Refusing to move {path}: ".
inline constexpr std::string_view kOwnRecordsReason = "it holds the Trash's or Tarnwell's own records";

// Whether the entry at `path` (an absolute path; its last component is not followed, so a link is judged as
// the link) is one of those folders, lies inside one, or holds one; the home folder and "/" always do.
bool holds_own_records(const std::filesystem::path& path);
// Whether `folder` is one of those folders or lies inside one: a move into it would write among the records.
bool inside_own_records(const std::filesystem::path& folder);

}  // namespace tarnwell
