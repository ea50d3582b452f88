#include "platform/own_data/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <unordered_set>

#include "platform/fs/file_io.h"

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

const char* home_name(UserDir which) {
  switch (which) {
    case UserDir::Downloads: return "Downloads";
    case UserDir::Documents: return "Documents";
    case UserDir::Desktop: return "Desktop";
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

std::optional<Path> user_folder(UserDir which) {
  if (auto known = xdg_user_dir(which)) return known;
  if (auto home = profile_folder()) return path_join(*home, home_name(which));
  return std::nullopt;
}

std::vector<Path> user_folders() {
  std::vector<Path> result;
  for (UserDir which : {UserDir::Downloads, UserDir::Documents, UserDir::Desktop}) {
    std::optional<Path> candidate = user_folder(which);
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

}  // namespace tarnwell
