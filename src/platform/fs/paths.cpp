/*
 * Implements the path rules by splitting on '/' with path_components, whose output feeds
 * split_parent_leaf, path_key and is_same_or_below. paths_equal compares two keys, and path_join
 * only concatenates strings.
 */
#include "platform/fs/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/fs/error.h"

namespace tarnwell {

std::expected<Path, std::string> canonical_path(const Path& p) {
  if (p.empty()) return std::unexpected(os_error_text(ENOENT));
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return std::unexpected(os_error_text(errno));
  Path out(resolved);
  // realpath given a null buffer allocates its result with malloc, so that result is freed once it
  // has been copied into out.
  std::free(resolved);
  return out;
}

bool path_exists(const Path& p) {
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

std::vector<std::string_view> path_components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.emplace_back("/");
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view part = p.substr(i, j - i);
    // A "." is kept only as the first component, which can happen only for a relative path, since
    // an absolute one already starts with "/".
    if (!part.empty() && (part != "." || out.empty())) out.push_back(part);
    i = j + 1;
  }
  return out;
}

std::optional<ParentAndLeaf> split_parent_leaf(std::string_view p) {
  const auto parts = path_components(p);
  if (parts.empty()) return std::nullopt;
  const std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  ParentAndLeaf out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // No separator is added after a leading "/", so {"/","a","b","c"} gives the parent "/a/b", not
    // "//a/b".
    if (!out.parent.empty() && out.parent.back() != '/') out.parent += '/';
    out.parent += parts[i];
  }
  out.leaf = std::string(last);
  return out;
}

std::string path_key(const Path& p) {
  std::string key;
  for (const auto& c : path_components(p.native())) {
    // Only ever the first component, so the key is still empty.
    if (c == "/") {
      key.push_back('/');
      continue;
    }
    if (!key.empty() && key.back() != '/') key += '/';
    key += c;
  }
  return key;
}

bool paths_equal(const Path& a, const Path& b) { return path_key(a) == path_key(b); }

bool is_same_or_below(const Path& inner, const Path& outer) {
  const auto in = path_components(inner.native());
  const auto out = path_components(outer.native());
  if (in.empty() || out.empty() || in.size() < out.size()) return false;
  // Compares outer's components with the first ones of inner, e.g. for "/a/b" below "/a",
  // {"/","a"} matches the start of {"/","a","b"}.
  return std::equal(out.begin(), out.end(), in.begin());
}

Path path_join(const Path& folder, std::string_view name) {
  std::string s = folder.native();
  if (!s.empty() && s.back() != '/') s += '/';
  s.append(name);
  return Path(std::move(s));
}

}  // namespace tarnwell
