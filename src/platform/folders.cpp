#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <unordered_set>

#include "platform/error.h"
#include "platform/file_io.h"

namespace tarnwell {
namespace {

std::optional<Path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return Path(v);
}

const char* xdg_key(UserDir which) {
  switch (which) {
    case UserDir::Downloads: return "XDG_DOWNLOAD_DIR";
    case UserDir::Documents: return "XDG_DOCUMENTS_DIR";
    case UserDir::Desktop: return "XDG_DESKTOP_DIR";
  }
  return "";
}

// One value of user-dirs.dirs: "$HOME/rest", "$HOME" or "/absolute", in double quotes, backslash escapes.
std::optional<Path> parse_user_dir_value(std::string_view v, const std::optional<Path>& home) {
  if (v.empty() || v.front() != '"') return std::nullopt;
  v.remove_prefix(1);
  std::string text;
  bool closed = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\\' && i + 1 < v.size()) {
      text += v[++i];
      continue;
    }
    if (c == '"') {
      closed = true;
      v = v.substr(i + 1);
      break;
    }
    text += c;
  }
  if (!closed) return std::nullopt;
  for (char c : v)
    if (c != ' ' && c != '\t' && c != '\r') return std::nullopt;
  Path result;
  if (text.starts_with("$HOME")) {
    std::string rest = text.substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    if (!home) return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    result = rest.empty() ? *home : path_join(*home, rest);
  } else if (text.starts_with("/")) {
    result = text;
  } else {
    return std::nullopt;
  }
  // xdg-user-dirs disables a folder by pointing it at the home folder.
  if (home && paths_equal(result, *home)) return std::nullopt;
  return result;
}

}  // namespace

std::optional<Path> profile_folder() {
  if (auto home = absolute_env("HOME")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return Path(found->pw_dir);
  return std::nullopt;
}

std::optional<Path> config_folder() {
  if (auto c = absolute_env("XDG_CONFIG_HOME")) return c;
  if (auto home = profile_folder()) return path_join(*home, ".config");
  return std::nullopt;
}

std::optional<Path> xdg_user_dir(UserDir which) {
  auto config = config_folder();
  if (!config) return std::nullopt;
  auto text = read_whole_file(path_join(*config, "user-dirs.dirs"));
  if (!text) return std::nullopt;
  auto home = profile_folder();
  const std::string key = xdg_key(which);
  std::optional<Path> result;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view l = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty() || l.front() == '#') continue;
    if (!l.starts_with(key) || l.size() <= key.size() || l[key.size()] != '=') continue;
    // The last assignment wins, as when the file is sourced by a shell.
    result = parse_user_dir_value(l.substr(key.size() + 1), home);
  }
  return result;
}

std::vector<Path> user_folders() {
  auto home = profile_folder();
  std::pair<std::optional<Path>, const char*> pairs[] = {
      {xdg_user_dir(UserDir::Downloads), "Downloads"},
      {xdg_user_dir(UserDir::Documents), "Documents"},
      {xdg_user_dir(UserDir::Desktop), "Desktop"},
  };
  std::vector<Path> result;
  for (auto& [known, name] : pairs) {
    std::optional<Path> candidate = known;
    if (!candidate && home) candidate = path_join(*home, name);
    if (!candidate) continue;
    bool seen = false;
    for (const auto& r : result) seen = seen || paths_equal(r, *candidate);
    if (!seen) result.push_back(*candidate);
  }
  return result;
}

std::optional<Path> data_dir() {
  auto home = profile_folder();
  if (!home) return std::nullopt;
  return path_join(*home, ".tarnwell");
}

Path temp_folder() {
  if (auto t = absolute_env("TMPDIR")) return *t;
  return Path("/tmp");
}

bool path_exists(const Path& p) {
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

std::optional<Path> existing_env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  Path p(v);
  if (!path_exists(p)) return std::nullopt;
  return p;
}

std::vector<Path> existing_unique_roots(std::vector<Path> candidates) {
  std::unordered_set<std::string> keys;
  std::vector<Path> kept;
  for (auto& c : candidates) {
    if (!path_exists(c)) continue;
    auto canon = canonical_path(c);
    std::string key = path_key(canon ? *canon : c);
    if (keys.insert(std::move(key)).second) kept.push_back(std::move(c));
  }
  return kept;
}

std::expected<Path, std::string> canonical_path(const Path& p) {
  if (p.empty()) return std::unexpected(os_error_text(ENOENT));
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return std::unexpected(os_error_text(errno));
  Path out(resolved);
  std::free(resolved);
  return out;
}

std::vector<std::string_view> path_components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.emplace_back("/");
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view part = p.substr(i, j - i);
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

Path path_join(const Path& folder, std::string_view name) {
  std::string s = folder.native();
  if (!s.empty() && s.back() != '/') s += '/';
  s.append(name);
  return Path(std::move(s));
}

std::int64_t mtime_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

}  // namespace tarnwell
