// Which Trash item a path became: both sides are compared after canonical_path_keep_leaf.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/freedesktop/freedesktop_trash.h"

namespace tarnwell {

// The parent put in canonical form (kept as written when that fails), joined with the last component as
// written; a bare root or a path ending in ".." comes back unchanged.
std::filesystem::path canonical_path_keep_leaf(const std::filesystem::path& path);

// path_key of canonical_path_keep_leaf, each folder canonicalised once while the object lives.
class LocationKeys {
 public:
  std::string key(const std::filesystem::path& path);
  // Of the item's original location (originalFolder joined with originalName).
  std::string key(const BinItem& item);

 private:
  std::unordered_map<std::string, std::filesystem::path> folders_;
};

// One listing of the Trash for a whole command, its items looked up by original location. An item that the
// command restores or purges is dropped from it, so later lookups see the Trash as the command left it.
class BinIndex {
 public:
  // The error is "The Trash could not be read: " and the listing's failure. `named` are trash folders that
  // items were recorded in (see list_trashes).
  static std::expected<BinIndex, std::string> list(const std::vector<std::filesystem::path>& named = {});

  // Of the items that came from original_path: with a stamp, only the one whose binPath text equals the hint
  // and whose DeletionDate text is the stamp's, never another (device and inode numbers do not survive a
  // remount, so they take no part); without one, the item whose binPath text equals the hint, else the latest
  // deletion (the last listed on a tie). The error is lossy_match_failure when original_path holds U+FFFD and
  // items of more than one name on disk read as it.
  std::expected<std::optional<BinItem>, std::string> find(const std::string& original_path, const std::string& hint,
                                                          const ItemStamp* stamp = nullptr);
  void drop(const BinItem& item);
  // Whether the listing read the trash folder that a recorded binPath text lies in; when it did not, an item
  // missing from the listing may still be there.
  bool read_folder_of(const std::string& bin_path) const;
  // Whether any item came from original_path; a path holding U+FFFD is compared as lossy text, unresolved.
  bool holds_any_from(const std::string& original_path);

 private:
  std::vector<BinItem> items_;
  std::vector<std::string> item_keys_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_key_, by_lossy_key_;
  std::unordered_set<std::string> dropped_;       // binPath of each item gone since the listing
  std::unordered_set<std::string> read_folders_;  // path_text of each trash folder read
  std::unordered_set<std::string> unreadable_;    // path_text of each item whose info file does not read
  LocationKeys keys_;
};

// BinIndex::find in a fresh listing.
std::expected<std::optional<BinItem>, std::string> find_bin_item(const std::string& original_path,
                                                                 const std::string& hint);

}  // namespace tarnwell
