#include "trash/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "platform/freedesktop/freedesktop_trash.h"
#include "platform/fs/changes.h"
#include "platform/fs/walk.h"
#include "platform/own_data/folders.h"
#include "platform/own_data/own_records.h"
#include "platform/system/busy_paths.h"
#include "platform/text/json.h"
#include "platform/text/lossy_path.h"
#include "platform/text/text.h"
#include "trash/lookup.h"

namespace tarnwell {
namespace {

// Nanoseconds since 1970 at the clock's 100 ns resolution; 0 before 1970.
std::int64_t now_nanoseconds() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ns < 0 ? 0 : ns / 100 * 100;
}

std::int64_t now_seconds() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

// Apparent bytes as the scanners count them: a regular file's length, a folder's regular files summed, a
// link nothing.
std::uint64_t bytes_of(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  if (S_ISDIR(st.st_mode)) return sum_tree(path).bytes;
  return 0;
}

bool exists_no_follow(const std::string& path) {
  // A NUL would cut the path short, so such a path names nothing.
  if (path.find('\0') != std::string::npos) return false;
  return node_kind(Path(path), false).has_value();
}

// The first entry with that id, or none.
const TrashEntry* find_entry(const std::vector<TrashEntry>& log, const std::string& id) {
  auto it = std::find_if(log.begin(), log.end(), [&](const TrashEntry& e) { return e.id == id; });
  return it == log.end() ? nullptr : &*it;
}

void reached(std::string_view point) {
  if (trash_test_hook) trash_test_hook(point);
}

// The item that pair i of the entry became, by its stamp when the entry has stamps.
std::expected<std::optional<BinItem>, std::string> item_of(BinIndex& bin, const TrashEntry& entry, std::size_t i) {
  const ItemStamp* stamp = nullptr;
  if (entry.trashedStamps) {
    // A pair without a stamp in an entry with stamps (a hand-edited log): nothing less than a stamp finds its item.
    if (i >= entry.trashedStamps->size()) return std::nullopt;
    stamp = &(*entry.trashedStamps)[i];
  }
  return bin.find(entry.originalPaths[i], entry.trashedPaths[i], stamp);
}

std::size_t pair_count(const TrashEntry& entry) {
  return std::min(entry.originalPaths.size(), entry.trashedPaths.size());
}

// Whether anything of the entry is still in the Trash: an item of one of its stamps, or for an entry without
// stamps any item from one of its original paths. An item that cannot be told apart from another counts.
bool still_in_trash(BinIndex& bin, const TrashEntry& entry) {
  if (!entry.trashedStamps) {
    return std::any_of(entry.originalPaths.begin(), entry.originalPaths.end(),
                       [&](const std::string& p) { return bin.holds_any_from(p); });
  }
  for (std::size_t i = 0; i < pair_count(entry); ++i) {
    auto found = item_of(bin, entry, i);
    if (!found || *found) return true;
  }
  return false;
}

// The trash folders the log's items were put in, once each: a btrfs subvolume's has no mount of its own.
std::vector<std::filesystem::path> recorded_folders(const std::vector<TrashEntry>& log) {
  std::vector<std::filesystem::path> out;
  std::unordered_set<std::string> seen;
  for (const auto& entry : log) {
    for (const auto& bin_path : entry.trashedPaths) {
      if (bin_path.empty()) continue;
      auto folder = trash_folder_of(bin_path);
      if (seen.insert(folder.native()).second) out.push_back(std::move(folder));
    }
  }
  return out;
}

// The listing, with the trash folders the log names.
std::expected<BinIndex, std::string> list_for(const std::vector<TrashEntry>& log) {
  return BinIndex::list(recorded_folders(log));
}

// An item recorded in a trash folder that could not be read (its drive is not plugged in, or mounted
// elsewhere) may still be there: nothing of the entry is done, and it stays.
std::expected<void, std::string> all_reachable(const BinIndex& bin, const TrashEntry& entry) {
  for (std::size_t i = 0; i < pair_count(entry); ++i) {
    const std::string& bin_path = entry.trashedPaths[i];
    if (bin_path.empty() || bin.read_folder_of(bin_path)) continue;
    return std::unexpected("The Trash of " + path_text(trash_folder_of(bin_path)) +
                           " is not available: connect the drive and try again");
  }
  return {};
}

std::expected<void, std::string> remove_and_save(std::vector<TrashEntry> log, const std::string& id) {
  std::erase_if(log, [&](const TrashEntry& e) { return e.id == id; });
  return save_trash_log(log);
}

// A path that a move is working on, or one above it, is left alone until the move has finished.
// `text` as the command got it, `on_disk` the path it stands for.
std::optional<std::string> busy_with_move(const std::string& text, const std::filesystem::path& on_disk) {
  if (!busy_paths().touches_busy(canonical_path_keep_leaf(on_disk))) return std::nullopt;
  return busy_message(text);
}

}  // namespace

Json to_json(const TrashOutcome& o) {
  Json j = Json::object();
  j["success"] = o.success;
  j["deletedPaths"] = o.deletedPaths;
  j["error"] = o.error ? Json(*o.error) : Json(nullptr);
  return j;
}

TrashOutcome move_to_trash(const std::string& modelId, const std::string& modelName, const std::string& source,
                           std::uint64_t sizeBytes, const std::vector<std::string>& allPaths) {
  TrashOutcome out;
  auto note = [&](std::string message) {
    if (!out.error) out.error = std::move(message);
  };
  // What became of each path, in allPaths order.
  struct Sent {
    bool gone = false;  // trashed, or nothing there
    std::optional<TrashedItem> made;
  };
  std::vector<Sent> sent(allPaths.size());
  std::unordered_set<std::string> done;  // a path sent twice is simply gone the second time
  const OwnRecords records;
  auto send = [&](std::size_t i) {
    const std::string& path = allPaths[i];
    if (!path.starts_with('/')) {
      note("Not an absolute path: " + path);
      return;
    }
    std::filesystem::path target = path;
    if (holds_replacement_character(path)) {
      if (done.contains(path)) {
        sent[i].gone = true;
        return;
      }
      auto on_disk = resolve_lossy_path(path);
      if (!on_disk) {
        note(on_disk.error());
        return;
      }
      target = *on_disk;
    }
    if (!exists_no_follow(target.native())) {
      sent[i].gone = true;
      return;
    }
    if (records.holds(target)) {
      note("Refusing to trash " + path + ": " + std::string(kOwnRecordsReason));
      return;
    }
    if (auto busy = busy_with_move(path, target)) {
      note(std::move(*busy));
      return;
    }
    auto made = trash_path(target);
    if (!made) {
      note("Could not trash " + path + ": " + made.error());
      return;
    }
    sent[i] = {true, std::move(*made)};
    done.insert(path);
  };
  // An Ollama tag's manifest (first) goes last, and only with all the rest: a tag whose blob stayed keeps its
  // manifest, so it is still listed and its blob is not taken for an orphan.
  const bool manifest_last = source == "Ollama" && allPaths.size() > 1;
  for (std::size_t i = manifest_last ? 1 : 0; i < allPaths.size(); ++i) send(i);
  if (manifest_last && std::all_of(sent.begin() + 1, sent.end(), [](const Sent& s) { return s.gone; })) send(0);

  std::vector<std::string> trashed;
  std::vector<ItemStamp> stamps;
  std::uint64_t trashed_bytes = 0;
  for (std::size_t i = 0; i < allPaths.size(); ++i) {
    if (!sent[i].made) continue;
    const TrashedItem& made = *sent[i].made;
    // The item is known by the bin path it was given: no listing of the whole Trash per path.
    trashed.push_back(path_text(made.item.binPath));
    stamps.push_back(made.stamp);
    out.deletedPaths.push_back(allPaths[i]);
    // A trash is a rename: the item in the Trash has the bytes the path had.
    if (out.error) trashed_bytes += bytes_of(made.item.binPath);
  }
  if (out.deletedPaths.empty()) return out;
  // Part of the model stayed: the entry holds only what went.
  if (out.error) sizeBytes = trashed_bytes;

  if (auto lock = lock_trash_log(true); !lock) {
    note("Trashed, but the restore log could not be saved: " + lock.error());
  } else {
    auto log = load_trash_log();
    TrashEntry entry;
    entry.id = modelId + "-" + std::to_string(now_nanoseconds());
    entry.modelName = modelName;
    entry.originalPaths = out.deletedPaths;
    entry.trashedPaths = std::move(trashed);
    entry.trashedAt = now_seconds();
    entry.sizeBytes = sizeBytes;
    entry.source = source;
    entry.trashedStamps = std::move(stamps);
    log.push_back(std::move(entry));
    if (auto saved = save_trash_log(log); !saved)
      note("Trashed, but the restore log could not be saved: " + saved.error());
  }
  out.success = !out.error;
  return out;
}

std::vector<TrashEntry> scan_trash() {
  auto log = load_trash_log();
  auto bin = list_for(log);
  if (!bin) return {};
  std::vector<TrashEntry> kept;
  for (auto& entry : log) {
    if (still_in_trash(*bin, entry)) kept.push_back(std::move(entry));
  }
  return kept;
}

std::expected<void, std::string> restore_from_trash(const std::string& entryId) {
  auto lock = lock_trash_log(false);
  if (!lock) return std::unexpected(lock.error());
  auto log = load_trash_log();
  const TrashEntry* entry = find_entry(log, entryId);
  if (!entry) return std::unexpected(std::string("Trash entry not found"));
  auto bin = list_for(log);
  if (!bin) return std::unexpected(bin.error());
  if (auto reachable = all_reachable(*bin, *entry); !reachable) return std::unexpected(reachable.error());
  for (std::size_t i = 0; i < pair_count(*entry); ++i) {
    const std::string& original = entry->originalPaths[i];
    if (auto busy = busy_with_move(original, original)) return std::unexpected(*busy);
    // The item first: a path whose item has left the Trash is skipped, and so is one that an earlier call put
    // back before it was stopped (its stamped item is gone, whatever now stands at the path).
    auto found = item_of(*bin, *entry, i);
    if (!found) return std::unexpected(found.error());
    if (!*found) continue;
    if (path_exists(original))
      return std::unexpected("Something already exists at " + original + ". Move it away and try again.");
    if (auto r = restore_bin_item(**found); !r) return std::unexpected("Cannot restore " + original + ": " + r.error());
    bin->drop(**found);
    reached("restored");
  }
  return remove_and_save(std::move(log), entryId);
}

std::expected<void, std::string> delete_permanently(const std::string& entryId) {
  auto lock = lock_trash_log(false);
  if (!lock) return std::unexpected(lock.error());
  auto log = load_trash_log();
  const TrashEntry* entry = find_entry(log, entryId);
  if (!entry) return std::unexpected(std::string("Trash entry not found"));
  auto bin = list_for(log);
  if (!bin) return std::unexpected(bin.error());
  if (auto reachable = all_reachable(*bin, *entry); !reachable) return std::unexpected(reachable.error());
  for (std::size_t i = 0; i < pair_count(*entry); ++i) {
    auto found = item_of(*bin, *entry, i);
    if (!found) return std::unexpected(found.error());
    if (!*found) continue;
    if (auto busy = busy_with_move(path_text((*found)->binPath), (*found)->binPath)) return std::unexpected(*busy);
    if (auto r = purge_bin_item(**found); !r) return std::unexpected(r.error());
    bin->drop(**found);
    reached("purged");
  }
  return remove_and_save(std::move(log), entryId);
}

}  // namespace tarnwell
