// What proves that an entry on the destination is what a move made, once the drive may have been unmounted and
// mounted again. Device and inode numbers prove it only within one mount of a file system that keeps them
// (platform/file_identity.h): exFAT and FAT hand out new inode numbers at every mount, and even within one, and
// a drive that comes back elsewhere gets another device number. So a move writes a random token into a marker
// file inside its temporary folder (the folder is the move's own when the marker holds the token of its record),
// and a copy under its final name is the move's own when its content equals the original that remains.
#pragma once
#include <expected>
#include <string>

namespace tarnwell {

// 128 random bits as hex.
std::string new_move_token();

// The marker's name inside a temporary folder that holds the item `item_name`: never the item's own.
std::string marker_name(const std::string& item_name);
// Writes the marker new (never over anything). The destination's one syncfs makes it durable with the copy; a
// marker lost to a power cut before that leaves its folder unproven, and so left alone.
std::expected<void, std::string> write_marker(int temp_dir, const std::string& item_name, const std::string& token);
// Whether `temp` in `dir` is a folder (not a link) whose marker holds `token`.
bool holds_marker(int dir, const std::string& temp, const std::string& item_name, const std::string& token);

// Whether the file system of the open folder keeps inode numbers for as long as a file lives, across mounts
// too: not exFAT, FAT, or a FUSE file system, which may number files afresh at any time.
bool keeps_inode_numbers(int dir_fd);

// Whether `copy` in `copy_dir` holds what `original` in `original_dir` holds: the same kinds, names, link texts
// and bytes, links never followed. With `original_partly_removed`, the original may lack entries of the copy, as
// an original does while it is removed after being checked equal.
bool same_content(int copy_dir, const std::string& copy, int original_dir, const std::string& original,
                  bool original_partly_removed);

}  // namespace tarnwell
