// Path rules shared by the whole backend. Paths are byte strings; they are compared component by component on
// '/', and only canonical_path and path_exists ask the file system anything.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

using Path = std::filesystem::path;

// realpath(3); the error is the system error text.
std::expected<Path, std::string> canonical_path(const Path& p);
// stat() following links succeeds.
bool path_exists(const Path& p);

// Component-wise on '/': repeated separators, a trailing one and non-leading "." ignored; bytes compared.
bool paths_equal(const Path& a, const Path& b);
// The equality key used by paths_equal (so sets and maps can use it).
std::string path_key(const Path& p);
// inner is outer or lies below it, by the same components as paths_equal; an empty path is neither.
bool is_same_or_below(const Path& inner, const Path& outer);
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

}  // namespace tarnwell
