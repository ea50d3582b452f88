// The bodies of the four Trash commands. Each runs on a worker; the three that change the restore log hold
// its lock from the load to the end of the save.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/json.h"
#include "trash/log.h"

namespace tarnwell {

struct TrashOutcome {
  bool success = false;
  std::vector<std::string> deletedPaths;
  std::optional<std::string> error;
};
Json to_json(const TrashOutcome& outcome);

TrashOutcome move_to_trash(const std::string& modelId, const std::string& modelName, const std::string& source,
                           std::uint64_t sizeBytes, const std::vector<std::string>& allPaths);
// The logged entries of which at least one original path has an item in the Trash, oldest first.
std::vector<TrashEntry> scan_trash();
std::expected<void, std::string> restore_from_trash(const std::string& entryId);
std::expected<void, std::string> delete_permanently(const std::string& entryId);

// For tests: called after each path that restore_from_trash put back ("restored") and delete_permanently
// purged ("purged"), on the calling thread. The program never sets it.
inline void (*trash_test_hook)(std::string_view point) = nullptr;

}  // namespace tarnwell
