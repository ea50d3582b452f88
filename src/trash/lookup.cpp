#include "trash/lookup.h"

#include <string_view>
#include <vector>

#include "platform/folders.h"
#include "platform/lossy_path.h"
#include "platform/text.h"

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

std::expected<std::optional<BinItem>, std::string> find_bin_item(const std::string& original_path,
                                                                 const std::string& hint) {
  auto items = list_bin_items();
  if (!items) return std::unexpected("The Trash could not be read: " + items.error());
  LocationKeys keys;
  // A name that is not UTF-8 reached the log as lossy text: compare as lossy text, and refuse to pick between
  // two items whose names only read the same.
  const bool lossy = holds_replacement_character(original_path);
  std::string key;
  if (lossy) {
    auto on_disk = resolve_lossy_path(original_path, true);
    key = lossy_utf8(keys.key(on_disk ? *on_disk : std::filesystem::path(original_path)));
  } else {
    key = keys.key(original_path);
  }
  std::optional<std::string> raw_key;
  std::optional<BinItem> hinted, latest;
  for (auto& item : *items) {
    std::string item_key = keys.key(item);
    if ((lossy ? lossy_utf8(item_key) : item_key) != key) continue;
    if (raw_key && *raw_key != item_key) return std::unexpected(lossy_match_failure(original_path));
    raw_key = item_key;
    if (!hint.empty() && !hinted && path_text(item.binPath) == hint) hinted = item;
    if (!latest || item.deletedAt >= latest->deletedAt) latest = item;
  }
  return hinted ? hinted : latest;
}

}  // namespace tarnwell
