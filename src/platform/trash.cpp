#include "platform/trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLeadIn = "Trash operation failed: ";
constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr std::size_t kNameMax = 255;
constexpr off_t kInfoMaxBytes = 1 << 20;


std::unexpected<std::string> fail(std::string_view description) {
  return std::unexpected(std::string(kLeadIn) + std::string(description));
}
std::unexpected<std::string> fail_errno(int err) { return fail(os_error_text(err)); }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

UniqueFd open_dir_at(int at, const char* name, int extra = 0) {
  return UniqueFd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra));
}

// ---- path text ---------------------------------------------------------------------------------------------

// "/a//b/./c/" -> {"/a/b", "c"}; none for "/", "", or a last component "..".
struct Split {
  std::string parent;  // empty for a bare relative name
  std::string leaf;
};
std::optional<Split> split_leaf(const std::string& raw) {
  bool rooted = !raw.empty() && raw.front() == '/';
  std::vector<std::string_view> comps;
  std::string_view rest(raw);
  while (!rest.empty()) {
    auto pos = rest.find('/');
    auto comp = rest.substr(0, pos);
    rest = pos == std::string_view::npos ? std::string_view() : rest.substr(pos + 1);
    if (comp.empty() || comp == ".") continue;
    comps.push_back(comp);
  }
  if (comps.empty() || comps.back() == "..") return std::nullopt;
  Split s;
  s.leaf = std::string(comps.back());
  if (rooted) s.parent = "/";
  for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
    if (!s.parent.empty() && s.parent.back() != '/') s.parent += '/';
    s.parent += comps[i];
  }
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// None for a broken escape or an encoded NUL: such an info file is not listed.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0') return std::nullopt;
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]);
    int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char decoded = static_cast<char>(hi * 16 + lo);
    if (decoded == '\0') return std::nullopt;
    out += decoded;
    i += 2;
  }
  return out;
}

std::string deletion_date_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return std::string(buf, n);
}

// "YYYY-MM-DDThh:mm:ss" in local time; 0 when it is anything else.
std::int64_t parse_deletion_date(std::string_view s) {
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return 0;
  auto num = [&](std::size_t at, std::size_t len) -> int {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int year = num(0, 4), mon = num(5, 2), day = num(8, 2), hour = num(11, 2), min = num(14, 2), sec = num(17, 2);
  if (year < 0 || mon < 1 || mon > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || min < 0 || min > 59 ||
      sec < 0 || sec > 60)
    return 0;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[mon - 1] || (mon == 2 && day == 29 && !leap)) return 0;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  errno = 0;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return 0;
  return static_cast<std::int64_t>(t);
}

struct InfoFields {
  std::optional<std::string> path;  // still encoded
  std::optional<std::string> date;
};

InfoFields parse_info(std::string_view text) {
  InfoFields f;
  bool in_group = false;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Trash Info]";
      continue;
    }
    if (!in_group) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (key == "Path" && !f.path) f.path = std::string(value);
    if (key == "DeletionDate" && !f.date) f.date = std::string(value);
  }
  return f;
}

// ---- trash folders -------------------------------------------------------------------------------------------

bool owned_private_dir(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Creates each missing component with mode 0700.
bool make_dirs(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (p.has_parent_path() && p.parent_path() != p && !make_dirs(p.parent_path())) return false;
  if (::mkdir(p.c_str(), 0700) == 0 || errno == EEXIST) return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

// The highest folder above (and including) start that is on start's file system.
fs::path topdir_of(const fs::path& start) {
  struct stat st;
  if (::stat(start.c_str(), &st) != 0) return start;
  fs::path cur = start;
  while (cur.has_parent_path() && cur.parent_path() != cur) {
    fs::path up = cur.parent_path();
    struct stat ust;
    if (::stat(up.c_str(), &ust) != 0 || ust.st_dev != st.st_dev) break;
    cur = up;
  }
  return cur;
}

// The nearest existing folder at or above p.
std::optional<struct stat> nearest_existing(fs::path p) {
  struct stat st;
  while (true) {
    if (::stat(p.c_str(), &st) == 0) return st;
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
}

// $topdir/.Trash/$uid when $topdir/.Trash is a real sticky folder; else none.
std::optional<fs::path> shared_topdir_trash(const fs::path& topdir, bool create) {
  fs::path shared = topdir / ".Trash";
  struct stat st;
  if (::lstat(shared.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX)) return std::nullopt;
  fs::path mine = shared / std::to_string(::geteuid());
  if (create) ::mkdir(mine.c_str(), 0700);
  if (::lstat(mine.c_str(), &st) != 0 || !owned_private_dir(st)) return std::nullopt;
  return mine;
}

std::optional<fs::path> own_topdir_trash(const fs::path& topdir, bool create) {
  fs::path mine = topdir / (".Trash-" + std::to_string(::geteuid()));
  if (create) ::mkdir(mine.c_str(), 0700);
  struct stat st;
  if (::lstat(mine.c_str(), &st) != 0 || !owned_private_dir(st)) return std::nullopt;
  return mine;
}

struct TrashDir {
  fs::path root;
  fs::path topdir;  // base of relative Path= values
  bool home = false;
};

std::expected<TrashDir, std::string> trash_dir_for(dev_t item_dev, const fs::path& canonical_parent) {
  if (auto home = home_trash_folder()) {
    auto near = nearest_existing(*home);
    if (near && near->st_dev == item_dev) {
      if (!make_dirs(*home)) return fail("the home trash " + path_text(*home) + " cannot be created");
      return TrashDir{*home, {}, true};
    }
  }
  fs::path topdir = topdir_of(canonical_parent);
  if (auto t = topdir_trash_folder(topdir, true)) return TrashDir{*t, topdir, false};
  return fail("no usable trash folder on the file system of " + path_text(canonical_parent) +
              " (nothing is copied to another file system)");
}

// files/ and info/ of a trash, created 0700 when missing, never followed when they are links.
std::expected<std::pair<UniqueFd, UniqueFd>, std::string> open_trash_subdirs(const fs::path& root) {
  UniqueFd root_fd = open_dir_at(AT_FDCWD, root.c_str());
  if (!root_fd.ok()) return fail_errno(errno);
  ::mkdirat(root_fd.get(), "files", 0700);
  ::mkdirat(root_fd.get(), "info", 0700);
  UniqueFd files = open_dir_at(root_fd.get(), "files", O_NOFOLLOW);
  if (!files.ok()) return fail_errno(errno);
  UniqueFd info = open_dir_at(root_fd.get(), "info", O_NOFOLLOW);
  if (!info.ok()) return fail_errno(errno);
  return std::pair<UniqueFd, UniqueFd>(std::move(files), std::move(info));
}

// name, name.2.ext, name.3.ext, ... with the stem shortened so the info file name stays legal.
std::string candidate_name(const std::string& leaf, unsigned n) {
  std::string stem = leaf, ext;
  auto dot = leaf.rfind('.');
  if (n > 1 && dot != std::string::npos && dot > 0) {
    stem = leaf.substr(0, dot);
    ext = leaf.substr(dot);
  }
  std::string counter = n > 1 ? "." + std::to_string(n) : "";
  std::size_t limit = kNameMax - kInfoSuffix.size();
  if (ext.size() + counter.size() >= limit) ext.clear();
  while (stem.size() + counter.size() + ext.size() > limit) {
    stem.pop_back();
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
    if (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0xC0) stem.pop_back();
  }
  return stem + counter + ext;
}

// renameat2 with RENAME_NOREPLACE; where the file system refuses the flag, a checked plain rename.
int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st;
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

// ---- listing -------------------------------------------------------------------------------------------------

std::string unescape_mount_field(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto oct = [](char c) { return c >= '0' && c <= '7'; };
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

bool pseudo_fs(std::string_view type) {
  static const std::set<std::string_view> kPseudo = {
      "proc",  "sysfs",     "cgroup",   "cgroup2", "devpts",   "mqueue",      "debugfs",  "tracefs",
      "securityfs", "pstore", "bpf",    "configfs", "fusectl", "hugetlbfs", "autofs", "binfmt_misc",
      "rpc_pipefs", "nsfs", "efivarfs", "selinuxfs", "devtmpfs"};
  return kPseudo.contains(type);
}

std::expected<std::vector<fs::path>, std::string> mount_points() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return fail("the mount table /proc/self/mountinfo cannot be read");
  std::vector<fs::path> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string tok;
    while (fields >> tok) f.push_back(tok);
    std::size_t sep = 0;
    while (sep < f.size() && f[sep] != "-") ++sep;
    if (f.size() < 5 || sep + 1 >= f.size()) continue;
    if (pseudo_fs(f[sep + 1])) continue;
    out.emplace_back(unescape_mount_field(f[4]));
  }
  if (in.bad()) return fail("the mount table /proc/self/mountinfo cannot be read");
  return out;
}

// One open and, for the usual small file, one read: listing a big Trash is bound by system calls.
std::optional<std::string> read_info_file(int info_dir, const char* name, unsigned char type) {
  if (type != DT_REG && type != DT_UNKNOWN) return std::nullopt;
  UniqueFd fd(::openat(info_dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  if (type == DT_UNKNOWN) {
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  }
  std::string text;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > static_cast<std::size_t>(kInfoMaxBytes)) return std::nullopt;
    // A short read of a regular file is its end.
    if (static_cast<std::size_t>(n) < sizeof buf) break;
  }
  return text;
}

// The names in a folder; the errno when it cannot be read to the end.
int read_names(int dir_fd, std::unordered_set<std::string>& names) {
  int dup_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return errno;
  DirHandle dir(::fdopendir(dup_fd));
  if (!dir) {
    int err = errno;
    ::close(dup_fd);
    return err;
  }
  while (true) {
    errno = 0;
    struct dirent* de = ::readdir(dir.get());
    if (!de) return errno;
    names.emplace(de->d_name);
  }
}

class Lister {
 public:
  std::expected<void, std::string> add_trash(const fs::path& root, const fs::path& topdir) {
    UniqueFd root_fd = open_dir_at(AT_FDCWD, root.c_str());
    if (!root_fd.ok()) {
      if (errno == ENOENT || errno == ENOTDIR) return {};
      return fail("cannot read " + path_text(root) + ": " + os_error_text(errno));
    }
    struct stat st;
    if (::fstat(root_fd.get(), &st) != 0) return fail_errno(errno);
    if (!seen_.emplace(st.st_dev, st.st_ino).second) return {};

    UniqueFd info = open_dir_at(root_fd.get(), "info", O_NOFOLLOW);
    if (!info.ok()) {
      if (errno == ENOENT) return {};
      return fail("cannot read " + path_text(root / "info") + ": " + os_error_text(errno));
    }
    UniqueFd files = open_dir_at(root_fd.get(), "files", O_NOFOLLOW);
    if (!files.ok()) {
      if (errno == ENOENT) return {};
      return fail("cannot read " + path_text(root / "files") + ": " + os_error_text(errno));
    }
    // One listing of files/ instead of a metadata query per item.
    std::unordered_set<std::string> present;
    if (int err = read_names(files.get(), present); err != 0)
      return fail("cannot read " + path_text(root / "files") + ": " + os_error_text(err));
    int dup_fd = ::fcntl(info.get(), F_DUPFD_CLOEXEC, 0);
    DirHandle dir(dup_fd >= 0 ? ::fdopendir(dup_fd) : nullptr);
    if (!dir) {
      int err = errno;
      if (dup_fd >= 0) ::close(dup_fd);
      return fail("cannot read " + path_text(root / "info") + ": " + os_error_text(err));
    }
    fs::path files_path = root / "files";
    while (true) {
      errno = 0;
      struct dirent* de = ::readdir(dir.get());
      if (!de) {
        if (errno != 0) return fail("cannot read " + path_text(root / "info") + ": " + os_error_text(errno));
        break;
      }
      std::string_view name(de->d_name);
      if (name.size() <= kInfoSuffix.size() || !name.ends_with(kInfoSuffix)) continue;
      std::string stem(name.substr(0, name.size() - kInfoSuffix.size()));
      if (!present.contains(stem)) continue;
      auto text = read_info_file(info.get(), de->d_name, de->d_type);
      if (!text) continue;
      auto fields = parse_info(*text);
      if (!fields.path) continue;
      auto decoded = percent_decode(*fields.path);
      if (!decoded || decoded->empty()) continue;
      std::string full = decoded->front() == '/' ? *decoded : path_join(topdir, *decoded).native();
      auto split = split_leaf(full);
      if (!split) continue;
      BinItem item;
      item.binPath = path_join(files_path, stem);
      item.originalName = split->leaf;
      item.originalFolder = split->parent;
      item.deletedAt = fields.date ? parse_deletion_date(*fields.date) : 0;
      items_.push_back(std::move(item));
    }
    return {};
  }

  std::vector<BinItem> take() { return std::move(items_); }

 private:
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::vector<BinItem> items_;
};

fs::path info_path_of(const BinItem& item) {
  fs::path trash = item.binPath.parent_path().parent_path();
  return trash / "info" / (item.binPath.filename().native() + std::string(kInfoSuffix));
}

}  // namespace

std::optional<fs::path> topdir_trash_folder(const fs::path& topdir, bool create) {
  if (auto t = shared_topdir_trash(topdir, create)) return t;
  return own_topdir_trash(topdir, create);
}

std::optional<fs::path> home_trash_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return path_join(xdg, "Trash");
  auto home = profile_folder();
  if (!home) return std::nullopt;
  return path_join(*home, ".local/share/Trash");
}

std::expected<std::vector<BinItem>, std::string> list_bin_items() {
  Lister lister;
  if (auto home = home_trash_folder()) {
    if (auto r = lister.add_trash(*home, topdir_of(*home)); !r) return std::unexpected(r.error());
  }
  auto mounts = mount_points();
  if (!mounts) return std::unexpected(mounts.error());
  for (const auto& mp : *mounts) {
    if (auto shared = shared_topdir_trash(mp, false)) {
      if (auto r = lister.add_trash(*shared, mp); !r) return std::unexpected(r.error());
    }
    if (auto own = own_topdir_trash(mp, false)) {
      if (auto r = lister.add_trash(*own, mp); !r) return std::unexpected(r.error());
    }
  }
  return lister.take();
}

std::expected<fs::path, std::string> trash_path(const fs::path& path) {
  const std::string& raw = path.native();
  if (raw.empty()) return fail("an empty path cannot be trashed");
  // The system would read such a path only up to the NUL, which names something else.
  if (raw.find('\0') != std::string::npos) return fail("a path holding a NUL byte cannot be trashed");
  auto split = split_leaf(raw);
  if (!split) {
    if (raw.find_first_not_of('/') == std::string::npos) return fail("the root folder cannot be trashed");
    return fail(path_text(path) + " does not name an item that can be trashed");
  }
  auto parent = canonical_path(split->parent.empty() ? fs::path(".") : fs::path(split->parent));
  if (!parent) return fail(parent.error());
  UniqueFd parent_fd = open_dir_at(AT_FDCWD, parent->c_str());
  if (!parent_fd.ok()) return fail_errno(errno);
  struct stat pst, ist;
  if (::fstat(parent_fd.get(), &pst) != 0) return fail_errno(errno);
  if (::fstatat(parent_fd.get(), split->leaf.c_str(), &ist, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno(errno);

  auto dir = trash_dir_for(pst.st_dev, *parent);
  if (!dir) return std::unexpected(dir.error());
  auto subdirs = open_trash_subdirs(dir->root);
  if (!subdirs) return std::unexpected(subdirs.error());
  auto& [files, info] = *subdirs;

  fs::path original = path_join(*parent, split->leaf);
  std::string recorded = original.native();
  if (!dir->home) {
    // Relative to the top directory, as the trash of a mount must record it.
    std::string top = dir->topdir.native();
    if (top == "/") recorded = recorded.substr(1);
    else if (recorded.size() > top.size() && recorded.compare(0, top.size(), top) == 0 && recorded[top.size()] == '/')
      recorded = recorded.substr(top.size() + 1);
  }
  std::string content = "[Trash Info]\nPath=" + percent_encode_path(recorded) + "\nDeletionDate=" + deletion_date_now() + "\n";

  for (unsigned n = 1; n < 100000; ++n) {
    std::string name = candidate_name(split->leaf, n);
    std::string info_name = name + std::string(kInfoSuffix);
    UniqueFd fd(::openat(info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) {
      if (errno == EEXIST) continue;
      return fail_errno(errno);
    }
    struct stat taken;
    if (::fstatat(files.get(), name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
      // An item without an info file holds this name: leave it alone and take the next one.
      fd.reset();
      ::unlinkat(info.get(), info_name.c_str(), 0);
      continue;
    }
    int err = write_all(fd.get(), content) ? 0 : errno;
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (int cerr = fd.close() != 0 ? errno : 0; err == 0 && cerr != 0) err = cerr;
    if (err != 0) {
      ::unlinkat(info.get(), info_name.c_str(), 0);
      return fail_errno(err);
    }
    err = rename_noreplace(parent_fd.get(), split->leaf.c_str(), files.get(), name.c_str());
    if (err == 0) return path_join(dir->root / "files", name);
    ::unlinkat(info.get(), info_name.c_str(), 0);
    if (err == EEXIST) continue;
    return fail_errno(err);
  }
  return fail("no free name for " + path_text(path) + " in " + path_text(dir->root));
}

std::expected<void, std::string> restore_bin_item(const BinItem& item) {
  fs::path dest = path_join(item.originalFolder, item.originalName);
  UniqueFd folder = open_dir_at(AT_FDCWD, item.originalFolder.c_str());
  if (!folder.ok()) {
    int err = errno;
    return fail("the original folder " + path_text(item.originalFolder) + " cannot be opened: " + os_error_text(err));
  }
  int err = rename_noreplace(AT_FDCWD, item.binPath.c_str(), folder.get(), item.originalName.c_str());
  if (err == EEXIST) return fail(path_text(dest) + " is in the way");
  if (err != 0) return fail_errno(err);
  // The item is back; an info file left behind is never listed, as it has no item.
  ::unlink(info_path_of(item).c_str());
  return {};
}

std::expected<void, std::string> purge_bin_item(const BinItem& item) {
  std::error_code ec;
  fs::remove_all(item.binPath, ec);
  if (ec) return fail(os_error_text(ec));
  ::unlink(info_path_of(item).c_str());
  return {};
}

}  // namespace tarnwell
