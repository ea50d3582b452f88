// Which Trash item a path became: both sides are compared after canonical_path_keep_leaf.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/trash.h"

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

// A fresh listing: of the items that came from original_path, the one whose binPath text equals the hint,
// else the latest deletion (the last listed on a tie). The error is the whole message: "The Trash could not be
// read: " and the listing's failure, or lossy_match_failure when original_path holds U+FFFD and items of more
// than one name on disk read as it.
std::expected<std::optional<BinItem>, std::string> find_bin_item(const std::string& original_path,
                                                                 const std::string& hint);

}  // namespace tarnwell
