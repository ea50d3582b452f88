// User and data folders, path rules shared by the whole backend. Nothing here caches: every call asks again.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct stat;

namespace tarnwell {

using Path = std::filesystem::path;

// $HOME when set, non-empty and absolute; else the passwd entry's home; else absent.
std::optional<Path> profile_folder();
enum class UserDir { Downloads, Documents, Desktop };
// XDG_DOWNLOAD_DIR etc. from user-dirs.dirs in the config folder, read afresh; absent when missing,
// unparsable, or naming the home folder itself.
std::optional<Path> xdg_user_dir(UserDir which);
// Downloads, Documents, Desktop (XDG dir, else home/<Name>), duplicates by path equality dropped.
std::vector<Path> user_folders();
// Stands in for both application-data folders: $XDG_CONFIG_HOME when absolute, else home/.config.
std::optional<Path> config_folder();
// home/.tarnwell; neither tested nor created.
std::optional<Path> data_dir();
// $TMPDIR when absolute, else /tmp.
Path temp_folder();

// The variable's value when set, non-empty and naming something that exists (links followed).
std::optional<Path> existing_env_path(const char* name);
// stat() following links succeeds.
bool path_exists(const Path& p);
// Keeps candidates that exist, each canonical folder once, in input order and unchanged form.
std::vector<Path> existing_unique_roots(std::vector<Path> candidates);

// realpath(3); the error is the system error text.
std::expected<Path, std::string> canonical_path(const Path& p);
// Component-wise on '/': repeated separators, a trailing one and non-leading "." ignored; bytes compared.
bool paths_equal(const Path& a, const Path& b);
// The equality key used by paths_equal (so sets and maps can use it).
std::string path_key(const Path& p);
// The components on '/': a leading "/" is one of them; repeated separators and every "." but a leading one
// of a relative path are dropped ("/a//./b/" -> "/", "a", "b"; "./a" -> ".", "a").
std::vector<std::string_view> path_components(std::string_view p);
struct ParentAndLeaf {
  std::string parent;  // "" for a bare name, "/" for a name in the root
  std::string leaf;
};
// The folder part and last name of p, written plainly from its components: "/a//b/./c/" -> {"/a/b", "c"},
// "./c" -> {".", "c"}. None for "", "/", "." and a last name "..".
std::optional<ParentAndLeaf> split_parent_leaf(std::string_view p);
// One '/' between, none added when the folder already ends with '/'.
Path path_join(const Path& folder, std::string_view name);

// Unix seconds of st_mtim; 0 when negative.
std::int64_t mtime_seconds(const struct stat& st);

}  // namespace tarnwell
