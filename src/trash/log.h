// The restore log: what this program sent to the Trash, kept in data_dir/trash_log.json (oldest first).
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/freedesktop/freedesktop_trash.h"
#include "platform/own_data/data_file.h"
#include "platform/text/json.h"

namespace tarnwell {

struct TrashEntry {
  std::string id;  // model id, "-", nanoseconds since 1970
  std::string modelName;
  std::vector<std::string> originalPaths;
  std::vector<std::string> trashedPaths;  // binPath of each original path's item, "" when none was found
  std::int64_t trashedAt = 0;
  std::uint64_t sizeBytes = 0;
  std::string source;
  // Written after trashedPaths, parallel to it: which item each path became. Absent in entries of older
  // versions, which are looked up by the hint and the latest deletion instead.
  std::optional<std::vector<ItemStamp>> trashedStamps = std::nullopt;

  bool operator==(const TrashEntry&) const = default;
};

// Missing home, missing file or an unusable file all read as an empty log.
std::vector<TrashEntry> load_trash_log();
// Replaces the file atomically. An existing file that does not read as a log is first kept aside beside it
// (trash_log.json.unreadable-<unix seconds>) so its entries are not lost.
std::expected<void, std::string> save_trash_log(const std::vector<TrashEntry>& entries);

// Every command that changes the log holds this from its load to the end of its save: the log's lock among
// this process's threads and the data folder's lock, which other processes of the program honour.
using TrashLogLock = DataFileLock;
// create makes the data folder first (a trash, which saves whenever it gets here); without it a missing data
// folder needs no lock, as there is no log to change. The error is the system error text.
[[nodiscard]] std::expected<TrashLogLock, std::string> lock_trash_log(bool create);

// The file's text: strict reading (none when unusable) and its exact pretty-printed layout.
std::optional<std::vector<TrashEntry>> parse_trash_log(std::string_view text);
std::string format_trash_log(const std::vector<TrashEntry>& entries);
Json to_json(const TrashEntry& entry);

}  // namespace tarnwell
