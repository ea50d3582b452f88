#include "platform/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/folders.h"
#include "platform/unique_fd.h"

namespace tarnwell {

namespace {

struct linux_dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  __extension__ char d_name[];  // the kernel's layout; a flexible array member is a GNU extension in C++
};

constexpr std::size_t kDentsBuffer = 64 * 1024;

unsigned worker_count() { return std::max(2u, std::min(8u, std::thread::hardware_concurrency())); }

struct Listed {
  std::size_t name_offset;
  std::size_t name_length;
  unsigned char d_type;
};

// Reads a whole folder listing in the file system's order. Returns false when reading failed part-way;
// whatever was read is still listed.
bool list_dir(int fd, std::vector<Listed>& entries, std::string& names, std::vector<char>& buf) {
  entries.clear();
  names.clear();
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<linux_dirent64*>(buf.data() + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      std::size_t len = std::strlen(name);
      entries.push_back({names.size(), len, d->d_type});
      names.append(name, len);
      names.push_back('\0');  // each name ends in NUL, for the calls that take one
    }
  }
}

FileType resolve_type(int dir_fd, const char* name, unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return FileType::File;
    case DT_DIR: return FileType::Dir;
    case DT_LNK: return FileType::Link;
    case DT_UNKNOWN: {
      struct stat st;
      if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FileType::Other;
      return file_type_of_mode(st.st_mode);
    }
    default: return FileType::Other;
  }
}

// The walk's root entry, visited, and the root opened as a folder (following a link there); nothing when
// the walk ends at the root.
struct Start {
  WalkEntry entry;
  UniqueFd fd;
};
std::optional<Start> start_walk(const std::filesystem::path& root, const WalkOptions& options, const WalkVisit& visit) {
  struct stat st;
  if (root.empty() || ::stat(root.c_str(), &st) != 0) return std::nullopt;
  Start start;
  WalkEntry& entry = start.entry;
  entry.path_ = root.native();
  entry.root_length_ = entry.path_.size();
  entry.name_offset_ = entry.path_.size() - root.filename().native().size();
  entry.below_root_offset_ = entry.path_.size() + (entry.path_.back() == '/' ? 0 : 1);
  entry.type_ = file_type_of_mode(st.st_mode);
  WalkAction action = WalkAction::Continue;
  if (options.min_depth <= 0) action = visit(entry);
  if (action != WalkAction::Continue || entry.type_ != FileType::Dir || options.max_depth <= 0) return std::nullopt;
  start.fd = UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!start.fd.ok()) return std::nullopt;
  return start;
}

// Lists one folder and visits its entries; `entry` arrives as the folder's own entry (path, order, depth) and
// is reused for each child. Calls enter(child) for every folder that is to be entered next; gives false when
// the walk was stopped.
template <typename Enter>
bool visit_listing(int fd, WalkEntry& entry, std::vector<std::uint32_t>& order, const WalkOptions& options,
                   const WalkVisit& visit, std::vector<char>& buf, Enter&& enter) {
  std::vector<Listed> entries;
  std::string names;
  list_dir(fd, entries, names, buf);
  const int depth = entry.depth_ + 1;
  std::string& path = entry.path_;
  if (path.empty() || path.back() != '/') path += '/';
  const std::size_t base = path.size();
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const Listed& listed = entries[i];
    const char* name = names.data() + listed.name_offset;
    path.resize(base);
    path.append(name, listed.name_length);
    order.push_back(i);
    entry.name_offset_ = base;
    entry.type_ = resolve_type(fd, name, listed.d_type);
    entry.depth_ = depth;
    entry.dir_fd_ = fd;
    entry.order_ = order;
    WalkAction action = WalkAction::Continue;
    if (depth >= options.min_depth) action = visit(entry);
    if (action == WalkAction::Stop) return false;
    if (action == WalkAction::Continue && entry.type_ == FileType::Dir && depth < options.max_depth)
      if (!enter(name)) return false;
    order.pop_back();
  }
  return true;
}

class Walker {
 public:
  Walker(const WalkOptions& o, const WalkVisit& v) : options_(o), visit_(v), buf_(kDentsBuffer) {}

  bool walk_dir(int fd, WalkEntry& entry) {
    const std::size_t base = entry.path_.size();
    const int depth = entry.depth_;
    bool go_on = visit_listing(fd, entry, order_, options_, visit_, buf_, [&](const char* name) {
      const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) return true;
      UniqueFd guard(child);
      return walk_dir(child, entry);
    });
    entry.path_.resize(base);
    entry.depth_ = depth;
    return go_on;
  }

 private:
  const WalkOptions& options_;
  const WalkVisit& visit_;
  std::vector<char> buf_;
  std::vector<std::uint32_t> order_;
};

}  // namespace

std::expected<EntryInfo, std::error_code> WalkEntry::info() const {
  struct stat st;
  const int rc = dir_fd_ < 0 ? ::stat(path_.c_str(), &st)
                             : ::fstatat(dir_fd_, path_.c_str() + name_offset_, &st, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  EntryInfo info;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtime = mtime_seconds(st);
  info.type = file_type_of_mode(st.st_mode);
  return info;
}

void walk(const std::filesystem::path& root, const WalkOptions& options, const WalkVisit& visit) {
  auto start = start_walk(root, options, visit);
  if (!start) return;
  Walker walker(options, visit);
  walker.walk_dir(start->fd.get(), start->entry);
}

namespace {

// A folder waiting to be listed by the parallel walk.
struct Pending {
  std::string path;
  std::vector<std::uint32_t> order;
  int depth;
};

// Folders to list, taken newest first so the queue stays short; workers stop when it is empty and none is
// listing (a listing may add more).
template <typename Item>
class WorkQueue {
 public:
  void push(Item item) {
    {
      std::scoped_lock lock{mutex_};
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
  }
  std::optional<Item> pop() {
    std::unique_lock lock{mutex_};
    cv_.wait(lock, [&] { return !items_.empty() || busy_ == 0; });
    if (items_.empty()) return std::nullopt;
    ++busy_;
    Item item = std::move(items_.back());
    items_.pop_back();
    return item;
  }
  void done() {
    std::scoped_lock lock{mutex_};
    if (--busy_ == 0 && items_.empty()) cv_.notify_all();
  }
  std::size_t pending() {
    std::scoped_lock lock{mutex_};
    return items_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  int busy_ = 0;
};

// Opens a folder below the walk's root without following any link on the way, so a folder swapped for a link
// after it was listed is not entered.
int open_below(int root_fd, const std::string& path, std::size_t below_root_offset) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const char* relative = path.c_str() + below_root_offset;
  const long fd = ::syscall(SYS_openat2, root_fd, relative, &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

void walk_parallel(const std::filesystem::path& root, const WalkOptions& options, const WalkVisit& visit) {
  auto start = start_walk(root, options, visit);
  if (!start) return;
  const int root_fd = start->fd.get();
  const WalkEntry& root_template = start->entry;

  WorkQueue<Pending> queue;
  // Lists one folder (the root when fd is given) and queues the folders to enter.
  auto list = [&](const Pending& folder, int fd, std::vector<char>& buf) {
    UniqueFd guard;
    if (fd < 0) {
      fd = open_below(root_fd, folder.path, root_template.below_root_offset_);
      if (fd < 0) return;
      guard = UniqueFd(fd);
    }
    WalkEntry entry = root_template;
    entry.path_ = folder.path;
    entry.depth_ = folder.depth;
    std::vector<std::uint32_t> order = folder.order;
    visit_listing(fd, entry, order, options, visit, buf, [&](const char*) {
      queue.push(Pending{entry.path_, order, entry.depth_});
      return true;
    });
  };

  std::vector<char> buf(kDentsBuffer);
  list(Pending{root_template.path_, {}, 0}, root_fd, buf);
  if (queue.pending() == 0) return;
  auto work = [&] {
    std::vector<char> local(kDentsBuffer);
    while (auto folder = queue.pop()) {
      list(*folder, -1, local);
      queue.done();
    }
  };
  std::vector<std::jthread> threads;
  try {
    for (unsigned i = 1; i < worker_count(); ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones running and this one share the rest.
  }
  work();
}

namespace {

void sum_dir(const std::string& dir, WorkQueue<std::string>& queue, TreeTotals& totals, std::vector<char>& buf) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  UniqueFd guard(fd);
  std::vector<Listed> entries;
  std::string names;
  list_dir(fd, entries, names, buf);
  for (const auto& e : entries) {
    const char* name = names.data() + e.name_offset;
    if (e.d_type == DT_DIR) {
      queue.push(dir + "/" + name);
      continue;
    }
    if (e.d_type != DT_REG && e.d_type != DT_UNKNOWN) continue;
    struct stat st;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      queue.push(dir + "/" + name);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    totals.bytes += static_cast<std::uint64_t>(st.st_size);
    totals.newest = std::max(totals.newest, mtime_seconds(st));
    ++totals.files;
  }
}

}  // namespace

TreeTotals sum_tree(const std::filesystem::path& root) {
  TreeTotals totals;
  struct stat st;
  if (root.empty() || ::stat(root.c_str(), &st) != 0) return totals;
  if (S_ISREG(st.st_mode)) {
    totals.bytes = static_cast<std::uint64_t>(st.st_size);
    totals.newest = mtime_seconds(st);
    totals.files = 1;
    return totals;
  }
  if (!S_ISDIR(st.st_mode)) return totals;

  WorkQueue<std::string> queue;
  std::vector<char> buf(kDentsBuffer);
  std::string start = root.native();
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  // The root may be a link to a folder: resolve it once so the workers can open with O_NOFOLLOW.
  struct stat lst;
  if (::lstat(root.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
    if (auto canon = canonical_path(root)) start = canon->native();
  queue.push(start);
  auto first = queue.pop();
  sum_dir(*first, queue, totals, buf);
  queue.done();
  if (queue.pending() == 0) return totals;

  // Only trees with several folders below the root are spread over threads.
  const unsigned hw = worker_count();
  std::vector<TreeTotals> partial(hw);
  std::vector<std::thread> threads;
  auto work = [&](TreeTotals& mine) {
    std::vector<char> local(kDentsBuffer);
    while (auto dir = queue.pop()) {
      sum_dir(*dir, queue, mine, local);
      queue.done();
    }
  };
  for (unsigned i = 1; i < hw; ++i) threads.emplace_back(work, std::ref(partial[i]));
  work(partial[0]);
  for (auto& t : threads) t.join();
  for (const auto& p : partial) {
    totals.bytes += p.bytes;
    totals.newest = std::max(totals.newest, p.newest);
    totals.files += p.files;
  }
  return totals;
}

}  // namespace tarnwell
