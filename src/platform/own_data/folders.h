// User and data folders. Nothing here caches: every call asks again.
#pragma once
#include <optional>
#include <vector>

#include "platform/fs/paths.h"

namespace tarnwell {

// $HOME when set, non-empty and absolute; else the passwd entry's home; else absent.
std::optional<Path> profile_folder();
enum class UserDir { Downloads, Documents, Desktop };
// XDG_DOWNLOAD_DIR etc. from user-dirs.dirs in the config folder, read afresh; absent when missing,
// unparsable, or naming the home folder itself.
std::optional<Path> xdg_user_dir(UserDir which);
// The XDG folder, else home/<Name> ("Downloads", "Documents", "Desktop"); absent without either.
std::optional<Path> user_folder(UserDir which);
// Downloads, Documents, Desktop by user_folder, duplicates by path equality dropped.
std::vector<Path> user_folders();
// Stands in for both application-data folders: $XDG_CONFIG_HOME when absolute, else home/.config.
std::optional<Path> config_folder();
// home/.tarnwell; neither tested nor created.
std::optional<Path> data_dir();
// $TMPDIR when absolute, else /tmp.
Path temp_folder();

// The variable's value when set, non-empty and naming something that exists (links followed).
std::optional<Path> existing_env_path(const char* name);
// Keeps candidates that exist, each canonical folder once, in input order and unchanged form.
std::vector<Path> existing_unique_roots(std::vector<Path> candidates);

}  // namespace tarnwell
