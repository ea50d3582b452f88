#include "trash/lookup.h"

#include <string_view>
#include <vector>

#include "platform/folders.h"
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
  if (!items) return std::unexpected(items.error());
  LocationKeys keys;
  std::string key = keys.key(original_path);
  std::optional<BinItem> latest;
  for (auto& item : *items) {
    if (keys.key(item) != key) continue;
    if (!hint.empty() && path_text(item.binPath) == hint) return std::move(item);
    if (!latest || item.deletedAt >= latest->deletedAt) latest = item;
  }
  return latest;
}

}  // namespace tarnwell
