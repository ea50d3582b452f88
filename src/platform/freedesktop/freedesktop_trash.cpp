#include "platform/freedesktop/freedesktop_trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/freedesktop/trash_date.h"
#include "platform/freedesktop/trash_info.h"
#include "platform/fs/changes.h"
#include "platform/fs/dir.h"
#include "platform/fs/error.h"
#include "platform/fs/file_io.h"
#include "platform/fs/mount_table.h"
#include "platform/fs/unique_fd.h"
#include "platform/own_data/folders.h"
#include "platform/text/percent_encoding.h"
#include "platform/text/text.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLeadIn = "Trash operation failed: ";
constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kInfoMaxBytes = 1 << 20;

std::unexpected<std::string> fail(std::string_view description) {
  return std::unexpected(std::string(kLeadIn) + std::string(description));
}
std::unexpected<std::string> fail_errno(int err) { return fail(os_error_text(err)); }

UniqueFd open_dir_at(int at, const char* name, int extra = 0) {
  return UniqueFd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra));
}

// ---- trash folders -------------------------------------------------------------------------------------------

bool owned_private_dir(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid(); }

// Creates each missing component with mode 0700.
bool make_dirs(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (p.has_parent_path() && p.parent_path() != p && !make_dirs(p.parent_path())) return false;
  if (::mkdir(p.c_str(), 0700) == 0 || errno == EEXIST) return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

// The highest folder at or above start (in canonical form) on start's file system and mount. The walk up stops
// at a change of device, which a btrfs subvolume makes without a mount, and at start's mount point, as a bind
// mount keeps the device while a rename across it still fails.
fs::path topdir_of(const fs::path& start, const std::vector<Mount>& mounts) {
  const fs::path bound = mount_point_of(mounts, start);
  struct stat st;
  if (::stat(start.c_str(), &st) != 0) return start;
  fs::path cur = start;
  while (cur != bound && cur.has_parent_path() && cur.parent_path() != cur) {
    fs::path up = cur.parent_path();
    struct stat ust;
    if (::stat(up.c_str(), &ust) != 0 || ust.st_dev != st.st_dev) break;
    cur = up;
  }
  return cur;
}

// The nearest existing folder at or above p.
std::optional<fs::path> nearest_existing(fs::path p) {
  struct stat st;
  while (true) {
    if (::stat(p.c_str(), &st) == 0) return p;
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
}

// The table, or none when it cannot be read: devices alone then bound the top directories.
std::vector<Mount> mounts_or_none() {
  auto table = read_mount_table();
  return table ? std::move(*table) : std::vector<Mount>{};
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

// The home trash when it is on the item's device and mount, else the trash of the item's top directory.
std::expected<TrashDir, std::string> trash_dir_for(dev_t item_dev, const fs::path& canonical_parent) {
  const auto mounts = mounts_or_none();
  if (auto home = home_trash_folder()) {
    auto near = nearest_existing(*home);
    auto near_canonical = canonical_path(near ? *near : fs::path("/"));
    struct stat st;
    if (near && near_canonical && ::stat(near_canonical->c_str(), &st) == 0 && st.st_dev == item_dev &&
        mount_point_of(mounts, *near_canonical) == mount_point_of(mounts, canonical_parent)) {
      if (!make_dirs(*home)) return fail("the home trash " + path_text(*home) + " cannot be created");
      return TrashDir{*home, {}, true};
    }
  }
  fs::path topdir = topdir_of(canonical_parent, mounts);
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
  // Appended rather than "." + to_string(n): GCC 12 at -O3 misreads that insert at the front as an overlapping
  // copy (-Wrestrict, GCC bug 105329).
  std::string counter;
  if (n > 1) counter.append(".").append(std::to_string(n));
  std::size_t limit = kNameMax - kInfoSuffix.size();
  if (ext.size() + counter.size() >= limit) ext.clear();
  while (stem.size() + counter.size() + ext.size() > limit) {
    stem.pop_back();
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
    if (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0xC0) stem.pop_back();
  }
  return stem + counter + ext;
}

// An info file is small; anything but a regular file, or more than this, is not one.
std::optional<std::string> read_info_file(int info_dir, const char* name) {
  auto text = read_whole_file_at(info_dir, name, {.max_bytes = kInfoMaxBytes, .follow_link = false});
  if (!text) return std::nullopt;
  return std::move(*text);
}

class Lister {
 public:
  // All of one trash's items, or none of them with the reason it cannot be read.
  std::expected<void, std::string> add_trash(const fs::path& root, const fs::path& topdir) {
    const std::size_t before = items_.size(), unreadable_before = unreadable_.size();
    auto added = add_items(root, topdir);
    if (!added) {
      items_.resize(before);
      unreadable_.resize(unreadable_before);
    }
    return added;
  }

  BinListing take() { return {std::move(items_), std::move(read_), std::move(unreadable_)}; }

 private:
  std::expected<void, std::string> add_items(const fs::path& root, const fs::path& topdir) {
    UniqueFd root_fd = open_dir_at(AT_FDCWD, root.c_str());
    if (!root_fd.ok()) {
      if (errno == ENOENT || errno == ENOTDIR) return {};
      return fail("cannot read " + path_text(root) + ": " + os_error_text(errno));
    }
    struct stat st;
    if (::fstat(root_fd.get(), &st) != 0) return fail_errno(errno);
    if (!seen_.emplace(st.st_dev, st.st_ino).second) {
      read_.push_back(root);
      return {};
    }

    UniqueFd info = open_dir_at(root_fd.get(), "info", O_NOFOLLOW);
    if (!info.ok()) {
      if (errno == ENOENT) return read(root);
      return fail("cannot read " + path_text(root / "info") + ": " + os_error_text(errno));
    }
    UniqueFd files = open_dir_at(root_fd.get(), "files", O_NOFOLLOW);
    if (!files.ok()) {
      if (errno == ENOENT) return read(root);
      return fail("cannot read " + path_text(root / "files") + ": " + os_error_text(errno));
    }
    // One listing of files/ instead of a metadata query per item.
    auto files_list = list_dir(files.get());
    if (!files_list) return fail("cannot read " + path_text(root / "files") + ": " + files_list.error());
    std::unordered_set<std::string> present;
    for (auto& e : *files_list) present.insert(std::move(e.name));
    auto info_list = list_dir(info.get());
    if (!info_list) return fail("cannot read " + path_text(root / "info") + ": " + info_list.error());
    fs::path files_path = root / "files";
    for (const auto& entry : *info_list) {
      std::string_view name(entry.name);
      if (entry.kind != FileType::File) continue;
      if (name.size() <= kInfoSuffix.size() || !name.ends_with(kInfoSuffix)) continue;
      std::string stem(name.substr(0, name.size() - kInfoSuffix.size()));
      if (!present.contains(stem)) continue;
      // An info file that went away meanwhile took its item with it; one still there that does not read leaves
      // its item in the Trash, unlisted.
      auto unreadable = [&] {
        struct stat info_st;
        if (::fstatat(info.get(), entry.name.c_str(), &info_st, AT_SYMLINK_NOFOLLOW) == 0)
          unreadable_.push_back(path_join(files_path, stem));
      };
      auto text = read_info_file(info.get(), entry.name.c_str());
      if (!text) {
        unreadable();
        continue;
      }
      auto fields = parse_trash_info(*text);
      auto decoded = fields.path ? percent_decode(*fields.path) : std::nullopt;
      if (!decoded || decoded->empty()) {
        unreadable();
        continue;
      }
      std::string full = decoded->front() == '/' ? *decoded : path_join(topdir, *decoded).native();
      auto split = split_parent_leaf(full);
      if (!split) {
        unreadable();
        continue;
      }
      BinItem item;
      item.binPath = path_join(files_path, stem);
      item.originalName = split->leaf;
      item.originalFolder = split->parent;
      item.deletedAt = fields.date ? parse_deletion_date(*fields.date) : 0;
      if (fields.date) item.deletionDate = std::move(*fields.date);
      items_.push_back(std::move(item));
    }
    read_.push_back(root);
    return {};
  }

  // A trash without info/ or files/ was read and holds nothing.
  std::expected<void, std::string> read(const fs::path& root) {
    read_.push_back(root);
    return {};
  }

  std::set<std::pair<dev_t, ino_t>> seen_;
  std::vector<BinItem> items_;
  std::vector<fs::path> read_;
  std::vector<fs::path> unreadable_;
};

// The entry to trash: its folder in canonical form (opened) and its name there.
struct TrashSource {
  fs::path parent;
  std::string leaf;
  UniqueFd parent_fd;
  dev_t device = 0;         // of the folder: the entry lies on its file system
  std::uint64_t inode = 0;  // of the entry itself
};

std::expected<TrashSource, std::string> open_source(const fs::path& path) {
  const std::string& raw = path.native();
  if (raw.empty()) return fail("an empty path cannot be trashed");
  // A relative path would be read against whatever the working folder happens to be.
  if (raw.front() != '/') return fail("Not an absolute path: " + path_text(path));
  // The system would read such a path only up to the NUL, which names something else.
  if (raw.find('\0') != std::string::npos) return fail("a path holding a NUL byte cannot be trashed");
  auto split = split_parent_leaf(raw);
  if (!split) {
    if (raw.find_first_not_of('/') == std::string::npos) return fail("the root folder cannot be trashed");
    return fail(path_text(path) + " does not name an item that can be trashed");
  }
  auto parent = canonical_path(split->parent);
  if (!parent) return fail(parent.error());
  TrashSource source;
  source.parent = std::move(*parent);
  source.leaf = std::move(split->leaf);
  source.parent_fd = open_dir_at(AT_FDCWD, source.parent.c_str());
  if (!source.parent_fd.ok()) return fail_errno(errno);
  struct stat pst, ist;
  if (::fstat(source.parent_fd.get(), &pst) != 0) return fail_errno(errno);
  if (::fstatat(source.parent_fd.get(), source.leaf.c_str(), &ist, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno(errno);
  source.device = pst.st_dev;
  source.inode = ist.st_ino;
  return source;
}

// Path= as the trash records it: absolute in the home trash, relative to the top directory in that of a mount.
std::string recorded_path(const fs::path& original, const TrashDir& dir) {
  const std::string& full = original.native();
  if (dir.home) return full;
  const std::string& top = dir.topdir.native();
  if (top == "/") return full.substr(1);
  if (full.size() > top.size() && full.starts_with(top) && full[top.size()] == '/') return full.substr(top.size() + 1);
  return full;
}

// Writes the whole text, syncs and closes; 0 or the errno of the first step that failed.
int write_synced(UniqueFd& fd, std::string_view text) {
  int err = write_all(fd.get(), text) ? 0 : errno;
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  int closed = fd.close() != 0 ? errno : 0;
  return err != 0 ? err : closed;
}

// One candidate name: its info file created new (which claims the name against other trashers) and written
// whole, then the item renamed in. False when the name is taken; the info file is removed again whenever the
// item did not move.
std::expected<bool, std::string> try_name(const TrashSource& source, int files, int info, const std::string& name,
                                          std::string_view content) {
  const std::string info_name = name + std::string(kInfoSuffix);
  UniqueFd fd(::openat(info, info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok()) {
    if (errno == EEXIST) return false;
    return fail_errno(errno);
  }
  auto drop_info = [&] { ::unlinkat(info, info_name.c_str(), 0); };
  struct stat taken;
  if (::fstatat(files, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    // An item without an info file holds this name: leave it alone and take the next one.
    fd.reset();
    drop_info();
    return false;
  }
  if (int err = write_synced(fd, content); err != 0) {
    drop_info();
    return fail_errno(err);
  }
  auto moved = rename_no_replace(source.parent_fd.get(), source.leaf.c_str(), files, name.c_str());
  if (moved) return true;
  drop_info();
  if (moved.error() == EEXIST) return false;
  return fail_errno(moved.error());
}

// The name the item got in files/, or "" when every candidate was taken.
std::expected<std::string, std::string> move_in(const TrashSource& source, int files, int info,
                                                std::string_view content) {
  for (unsigned n = 1; n < 100000; ++n) {
    std::string name = candidate_name(source.leaf, n);
    auto placed = try_name(source, files, info, name, content);
    if (!placed) return std::unexpected(placed.error());
    if (*placed) return name;
  }
  return std::string();
}

void add_topdir_trashes(std::vector<fs::path>& out, const fs::path& topdir) {
  out.push_back(path_join(topdir, ".Trash"));
  out.push_back(path_join(topdir, ".Trash-" + std::to_string(::geteuid())));
}

// The top directory whose trash `folder` is ($topdir/.Trash-$uid, or $topdir/.Trash/$uid), when it is one
// that topdir_trash_folder would pick as it stands; none for anything else.
std::optional<fs::path> topdir_of_trash(const fs::path& folder) {
  const std::string uid = std::to_string(::geteuid());
  const fs::path parent = folder.parent_path();
  std::optional<fs::path> top;
  if (folder.filename() == ".Trash-" + uid) {
    top = parent;
    if (own_topdir_trash(*top, false) != folder) return std::nullopt;
  } else if (folder.filename() == uid && parent.filename() == ".Trash") {
    top = parent.parent_path();
    if (shared_topdir_trash(*top, false) != folder) return std::nullopt;
  }
  return top;
}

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

std::expected<BinListing, std::string> list_trashes(const std::vector<fs::path>& named) {
  const auto mounts = mounts_or_none();
  Lister lister;
  if (auto home = home_trash_folder()) {
    auto canonical = canonical_path(*home);
    fs::path top = canonical ? topdir_of(*canonical, mounts) : *home;
    if (auto r = lister.add_trash(*home, top); !r) return std::unexpected(r.error());
  }
  // One broken trash on some other mount (a stick, a tmpfs) must not hide the rest: it is left out.
  for (const auto& m : mounts) {
    if (pseudo_file_system(m.type)) continue;
    if (auto shared = shared_topdir_trash(m.point, false)) (void)lister.add_trash(*shared, m.point);
    if (auto own = own_topdir_trash(m.point, false)) (void)lister.add_trash(*own, m.point);
  }
  for (const auto& folder : named) {
    if (auto top = topdir_of_trash(folder)) (void)lister.add_trash(folder, *top);
  }
  return lister.take();
}

std::expected<std::vector<BinItem>, std::string> list_bin_items() {
  auto listing = list_trashes();
  if (!listing) return std::unexpected(listing.error());
  return std::move(listing->items);
}

fs::path trash_folder_of(const fs::path& bin_path) { return bin_path.parent_path().parent_path(); }

std::expected<TrashedItem, std::string> trash_path(const fs::path& path) {
  auto source = open_source(path);
  if (!source) return std::unexpected(source.error());
  auto dir = trash_dir_for(source->device, source->parent);
  if (!dir) return std::unexpected(dir.error());
  auto subdirs = open_trash_subdirs(dir->root);
  if (!subdirs) return std::unexpected(subdirs.error());
  auto& [files, info] = *subdirs;
  const std::string date = deletion_date_now();
  const std::string content = trash_info_text(recorded_path(path_join(source->parent, source->leaf), *dir), date);
  auto name = move_in(*source, files.get(), info.get(), content);
  if (!name) return std::unexpected(name.error());
  if (name->empty()) return fail("no free name for " + path_text(path) + " in " + path_text(dir->root));

  TrashedItem made;
  made.item.binPath = path_join(dir->root / "files", *name);
  made.item.originalName = source->leaf;
  made.item.originalFolder = source->parent;
  made.item.deletedAt = parse_deletion_date(date);
  made.item.deletionDate = date;
  // What now stands in files/ is the item; the entry read before the rename only if that cannot be read.
  struct stat st;
  bool moved_in = ::fstatat(files.get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  made.stamp = {moved_in ? st.st_dev : source->device, moved_in ? st.st_ino : source->inode, date};
  return made;
}

std::vector<fs::path> trash_folders() {
  std::vector<fs::path> out;
  if (auto home = home_trash_folder()) out.push_back(*home);
  for (const auto& m : mounts_or_none()) {
    if (!pseudo_file_system(m.type)) add_topdir_trashes(out, m.point);
  }
  return out;
}

std::vector<fs::path> topdir_trash_folders(const fs::path& near) {
  std::vector<fs::path> out;
  if (auto start = nearest_existing(near)) {
    if (auto canonical = canonical_path(*start)) add_topdir_trashes(out, topdir_of(*canonical, mounts_or_none()));
  }
  return out;
}

std::expected<void, std::string> restore_bin_item(const BinItem& item) {
  fs::path dest = path_join(item.originalFolder, item.originalName);
  UniqueFd folder = open_dir_at(AT_FDCWD, item.originalFolder.c_str());
  if (!folder.ok()) {
    int err = errno;
    return fail("the original folder " + path_text(item.originalFolder) + " cannot be opened: " + os_error_text(err));
  }
  auto moved = rename_no_replace(AT_FDCWD, item.binPath.c_str(), folder.get(), item.originalName.c_str());
  int err = moved ? 0 : moved.error();
  if (err == EEXIST) return fail(path_text(dest) + " is in the way");
  if (err != 0) return fail_errno(err);
  // The item is back; an info file left behind is never listed, as it has no item.
  ::unlink(info_path_of(item).c_str());
  return {};
}

std::expected<void, std::string> purge_bin_item(const BinItem& item) {
  UniqueFd files = open_dir_at(AT_FDCWD, item.binPath.parent_path().c_str(), O_NOFOLLOW);
  if (!files.ok()) return fail_errno(errno);
  const std::string name = item.binPath.filename().native();
  struct stat st;
  if (::fstatat(files.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto removed = remove_tree_at(files.get(), name); !removed) return fail(removed.error());
  } else if (errno != ENOENT) {
    return fail_errno(errno);
  }
  ::unlink(info_path_of(item).c_str());
  return {};
}

}  // namespace tarnwell
