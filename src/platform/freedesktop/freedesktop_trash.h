// The desktop's Trash (freedesktop.org Trash 1.0): the home trash and the top-directory trashes of the other
// mounted file systems. Items never cross a file system: a trash is always a rename, a purge a removal.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/file_identity.h"

namespace tarnwell {

struct BinItem {
  std::filesystem::path binPath;         // <trash>/files/<name>: names the item for restore and purge
  std::string originalName;              // bytes
  std::filesystem::path originalFolder;  // as the info file gives it
  std::int64_t deletedAt = 0;            // DeletionDate read as local time; 0 when unreadable
  std::string deletionDate;              // the DeletionDate text as the info file holds it
};

struct TrashedItem {
  BinItem item;
  ItemStamp stamp;
};

struct BinListing {
  std::vector<BinItem> items;
  // Each trash folder that was read, as it was named: an item missing from one of these has left the Trash,
  // while one recorded in any other folder (a drive that is not plugged in) may still be there.
  std::vector<std::filesystem::path> readFolders;
  // Items in files/ of a folder read whose info file is there but does not read as one: still in the Trash, but
  // not listed.
  std::vector<std::filesystem::path> unreadable;
};

// Every listed item, home trash first, then the mounts in mount-table order, then `named` (trash folders that
// items were recorded in, such as a btrfs subvolume's, which has no mount of its own); no sorting. A named
// folder is read only when it is a top directory's trash as topdir_trash_folder picks them (owned by the user,
// not a link, $topdir/.Trash/$uid only under a sticky $topdir/.Trash), and each folder once. Broken info files
// and files/ entries without one are skipped, and so is a trash of another mount that cannot be read (all of
// its items). Fails only when the home trash exists and cannot be read.
std::expected<BinListing, std::string> list_trashes(const std::vector<std::filesystem::path>& named = {});
// The items of list_trashes().
std::expected<std::vector<BinItem>, std::string> list_bin_items();
// Moves one file, folder or link (an absolute path) into the trash of its own file system, info file written
// first; gives the item it now is, as a listing would give it, and its stamp.
std::expected<TrashedItem, std::string> trash_path(const std::filesystem::path& path);
// The trash folder an item's binPath (<trash>/files/<name>) lies in.
std::filesystem::path trash_folder_of(const std::filesystem::path& bin_path);
// Renames the item back; refuses when something is at the original place or its folder is gone.
std::expected<void, std::string> restore_bin_item(const BinItem& item);
// Removes the item and its info file; the item's folders are opened without following links and emptied
// through their descriptors, so a link swapped in meanwhile is removed as a link.
std::expected<void, std::string> purge_bin_item(const BinItem& item);

// The trash of a top directory (the highest folder on an item's device and mount): $topdir/.Trash/$uid when
// $topdir/.Trash is a real sticky folder and that one is ours, else $topdir/.Trash-$uid when it is ours; none when
// neither can be used. create makes them (0700).
std::optional<std::filesystem::path> topdir_trash_folder(const std::filesystem::path& topdir, bool create);

// The home trash folder: $XDG_DATA_HOME/Trash, else home/.local/share/Trash; absent without a home.
std::optional<std::filesystem::path> home_trash_folder();

// Every folder that is or may become a trash, whether it exists or not: the home trash and, for every mounted
// file system, $topdir/.Trash (which holds $topdir/.Trash/$uid) and $topdir/.Trash-$uid.
std::vector<std::filesystem::path> trash_folders();
// The last two for the top directory of `near`, which a btrfs subvolume has without a mount.
std::vector<std::filesystem::path> topdir_trash_folders(const std::filesystem::path& near);

}  // namespace tarnwell
