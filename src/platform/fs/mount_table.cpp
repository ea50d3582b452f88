/*
 * Reads this process's mount table and answers which mount a path lies on. read_mount_table reads
 * /proc/self/mountinfo through read_whole_file and hands the text to parse_mount_table. That
 * function splits each line on blanks, keeps the mount point field with octal escapes undone, and
 * keeps the type that follows the "-" separator. mount_point_of then picks the longest matching
 * point using lies_on, and pseudo_file_system is a fixed lookup by type name.
 */
#include "platform/fs/mount_table.h"

#include <set>

#include "platform/fs/file_io.h"

namespace tarnwell {
namespace {

std::string unescape_mount_field(std::string_view s) {
  std::string out;
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only a backslash followed by three octal digits is undone, e.g. "\040" gives 0*64+4*8+0 =
    // 32; any other backslash is copied as it is.
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    auto end = line.find_first_of(" \t");
    fields.push_back(line.substr(0, end));
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  }
  return fields;
}

// "/a/b" lies on "/a" and on "/a/b", not on "/ab".
bool lies_on(const std::string& path, const std::string& point) {
  // The root holds every absolute path; without this case "/a" would fail, since the character
  // after "/" in it is 'a', not '/'.
  if (point == "/") return true;
  return path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
}

}  // namespace

std::vector<Mount> parse_mount_table(std::string_view text) {
  std::vector<Mount> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto f = fields_of(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // id parent major:minor root point options [optional fields...] - type source super-options
    std::size_t sep = 6;
    while (sep < f.size() && f[sep] != "-") ++sep;
    // The optional fields end at the first "-" from the seventh field on; a line too short for a
    // mount point, or with nothing after that separator, is skipped.
    if (f.size() < 5 || sep + 1 >= f.size()) continue;
    out.push_back(Mount{unescape_mount_field(f[4]), std::string(f[sep + 1])});
  }
  return out;
}

std::expected<std::vector<Mount>, std::string> read_mount_table() {
  auto text = read_whole_file("/proc/self/mountinfo");
  if (!text) return std::unexpected(text.error().text);
  return parse_mount_table(*text);
}

bool pseudo_file_system(std::string_view type) {
  static const std::set<std::string_view> kPseudo = {
      "proc",    "sysfs",       "cgroup",     "cgroup2", "devpts",   "mqueue",    "debugfs",
      "tracefs", "securityfs",  "pstore",     "bpf",     "configfs", "fusectl",   "hugetlbfs",
      "autofs",  "binfmt_misc", "rpc_pipefs", "nsfs",    "efivarfs", "selinuxfs", "devtmpfs"};
  return kPseudo.contains(type);
}

std::filesystem::path mount_point_of(const std::vector<Mount>& table, const std::filesystem::path& path) {
  const std::string& p = path.native();
  const std::string* best = nullptr;
  for (const auto& m : table) {
    const std::string& point = m.point.native();
    // The >= lets an equal point listed later replace an earlier one.
    if (lies_on(p, point) && (!best || point.size() >= best->size())) best = &point;
  }
  return best ? std::filesystem::path(*best) : std::filesystem::path("/");
}

}  // namespace tarnwell
