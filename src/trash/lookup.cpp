#include "trash/lookup.h"

#include <string_view>
#include <vector>

#include "platform/own_data/folders.h"
#include "platform/text/lossy_path.h"
#include "platform/text/text.h"

namespace tarnwell {

namespace {

std::filesystem::path canonical_or_written(const std::string& folder) {
  auto canonical = canonical_path(folder);
  return canonical ? *canonical : std::filesystem::path(folder);
}

}  // namespace

std::filesystem::path canonical_path_keep_leaf(const std::filesystem::path& path) {
  auto parts = split_parent_leaf(path.native());
  if (!parts) return path;
  // A bare name: its parent is the empty path, which has no canonical form.
  if (parts->parent.empty()) return parts->leaf;
  return path_join(canonical_or_written(parts->parent), parts->leaf);
}

std::string LocationKeys::key(const std::filesystem::path& path) {
  auto parts = split_parent_leaf(path.native());
  if (!parts) return path_key(path);
  if (parts->parent.empty()) return path_key(parts->leaf);
  auto [it, fresh] = folders_.try_emplace(parts->parent);
  if (fresh) it->second = canonical_or_written(parts->parent);
  return path_key(path_join(it->second, parts->leaf));
}

std::string LocationKeys::key(const BinItem& item) { return key(path_join(item.originalFolder, item.originalName)); }

std::expected<BinIndex, std::string> BinIndex::list(const std::vector<std::filesystem::path>& named) {
  auto listing = list_trashes(named);
  if (!listing) return std::unexpected("The Trash could not be read: " + listing.error());
  BinIndex index;
  index.items_ = std::move(listing->items);
  for (const auto& folder : listing->readFolders) index.read_folders_.insert(path_text(folder));
  for (const auto& item : listing->unreadable) index.unreadable_.insert(path_text(item));
  index.item_keys_.reserve(index.items_.size());
  for (std::size_t i = 0; i < index.items_.size(); ++i) {
    std::string key = index.keys_.key(index.items_[i]);
    index.by_lossy_key_[lossy_utf8(key)].push_back(i);
    index.by_key_[key].push_back(i);
    index.item_keys_.push_back(std::move(key));
  }
  return index;
}

void BinIndex::drop(const BinItem& item) { dropped_.insert(item.binPath.native()); }

bool BinIndex::read_folder_of(const std::string& bin_path) const {
  return read_folders_.contains(path_text(trash_folder_of(bin_path)));
}

bool BinIndex::holds_any_from(const std::string& original_path) {
  // Paths from names that are not UTF-8 were logged as lossy text, so they are looked up as such.
  if (holds_replacement_character(original_path)) return by_lossy_key_.contains(lossy_utf8(keys_.key(original_path)));
  return by_key_.contains(keys_.key(original_path));
}

std::expected<std::optional<BinItem>, std::string> BinIndex::find(const std::string& original_path,
                                                                  const std::string& hint, const ItemStamp* stamp) {
  // A name that is not UTF-8 reached the log as lossy text: compare as lossy text, and refuse to pick between
  // two items whose names only read the same.
  const bool lossy = holds_replacement_character(original_path);
  const std::vector<std::size_t>* matches = nullptr;
  if (lossy) {
    auto on_disk = resolve_lossy_path(original_path, true);
    auto it = by_lossy_key_.find(lossy_utf8(keys_.key(on_disk ? *on_disk : std::filesystem::path(original_path))));
    if (it != by_lossy_key_.end()) matches = &it->second;
  } else {
    auto it = by_key_.find(keys_.key(original_path));
    if (it != by_key_.end()) matches = &it->second;
  }
  // A recorded item whose info file no longer reads is still in the Trash: it is neither found nor gone.
  auto unlisted = [&]() -> std::expected<std::optional<BinItem>, std::string> {
    if (stamp && unreadable_.contains(hint))
      return std::unexpected("The Trash's information on " + hint + " cannot be read, so it was left as it is");
    return std::nullopt;
  };
  if (!matches) return unlisted();

  const std::string* raw_key = nullptr;
  const BinItem *hinted = nullptr, *latest = nullptr, *stamped = nullptr;
  for (std::size_t i : *matches) {
    const BinItem& item = items_[i];
    if (dropped_.contains(item.binPath.native())) continue;
    if (raw_key && *raw_key != item_keys_[i]) return std::unexpected(lossy_match_failure(original_path));
    raw_key = &item_keys_[i];
    if (stamp) {
      // The recorded name in the Trash with the same original place and DeletionDate text: a newer item that
      // took the name after this one left was trashed in another second. Two trashes of one path within one
      // second that also took the same name cannot be told apart.
      if (!stamped && item.deletionDate == stamp->deletionDate && path_text(item.binPath) == hint) stamped = &item;
      continue;
    }
    if (!hinted && !hint.empty() && path_text(item.binPath) == hint) hinted = &item;
    if (!latest || item.deletedAt >= latest->deletedAt) latest = &item;
  }
  const BinItem* found = stamp ? stamped : hinted ? hinted : latest;
  if (!found) return unlisted();
  return *found;
}

std::expected<std::optional<BinItem>, std::string> find_bin_item(const std::string& original_path,
                                                                 const std::string& hint) {
  auto index = BinIndex::list();
  if (!index) return std::unexpected(index.error());
  return index->find(original_path, hint);
}

}  // namespace tarnwell
