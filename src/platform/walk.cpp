#include "platform/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

EntryType type_of_mode(mode_t m) {
  if (S_ISREG(m)) return EntryType::File;
  if (S_ISDIR(m)) return EntryType::Dir;
  if (S_ISLNK(m)) return EntryType::Link;
  return EntryType::Other;
}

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
    }
  }
}

EntryType resolve_type(int dir_fd, const char* name, unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return EntryType::File;
    case DT_DIR: return EntryType::Dir;
    case DT_LNK: return EntryType::Link;
    case DT_UNKNOWN: {
      struct stat st;
      if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::Other;
      return type_of_mode(st.st_mode);
    }
    default: return EntryType::Other;
  }
}

class Walker {
 public:
  Walker(const WalkOptions& o, const std::function<WalkAction(const WalkEntry&)>& v)
      : options_(o), visit_(v), buf_(kDentsBuffer) {}

  // Returns false when the walk was stopped.
  bool walk_dir(int fd, std::string& path, int depth) {
    std::vector<Listed> entries;
    std::string names;
    list_dir(fd, entries, names, buf_);
    const std::size_t base = path.size();
    for (const auto& e : entries) {
      std::string name(names, e.name_offset, e.name_length);
      if (path.empty() || path.back() != '/') path += '/';
      path += name;
      WalkEntry entry;
      entry.path_ = path;
      entry.name_ = std::string_view(entry.path_).substr(entry.path_.size() - name.size());
      entry.type_ = resolve_type(fd, name.c_str(), e.d_type);
      entry.depth_ = depth;
      entry.dir_fd_ = fd;
      WalkAction action = WalkAction::Continue;
      if (depth >= options_.min_depth) action = visit_(entry);
      if (action == WalkAction::Stop) return false;
      if (action == WalkAction::Continue && entry.type_ == EntryType::Dir && depth < options_.max_depth) {
        int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
          UniqueFd guard(child);
          if (!walk_dir(child, path, depth + 1)) return false;
        }
      }
      path.resize(base);
    }
    return true;
  }

 private:
  const WalkOptions& options_;
  const std::function<WalkAction(const WalkEntry&)>& visit_;
  std::vector<char> buf_;
};

}  // namespace

std::optional<EntryInfo> WalkEntry::info() const {
  struct stat st;
  int rc = dir_fd_ < 0 ? ::stat(path_.c_str(), &st)
                       : ::fstatat(dir_fd_, std::string(name_).c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) return std::nullopt;
  EntryInfo info;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtime = mtime_seconds(st);
  info.type = type_of_mode(st.st_mode);
  return info;
}

void walk(const std::filesystem::path& root, const WalkOptions& options,
          const std::function<WalkAction(const WalkEntry&)>& visit) {
  struct stat st;
  if (root.empty() || ::stat(root.c_str(), &st) != 0) return;
  WalkEntry entry;
  entry.path_ = root.native();
  entry.name_ = entry.path_;
  entry.type_ = type_of_mode(st.st_mode);
  entry.depth_ = 0;
  WalkAction action = WalkAction::Continue;
  if (options.min_depth <= 0) action = visit(entry);
  if (action != WalkAction::Continue || entry.type_ != EntryType::Dir || options.max_depth <= 0) return;
  // The root itself may be a link: open follows it.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  UniqueFd guard(fd);
  std::string path = root.native();
  Walker walker(options, visit);
  walker.walk_dir(fd, path, 1);
}

namespace {

// A shared queue of folders for the size-summing walk; workers stop when it is empty and nobody is listing.
class SumQueue {
 public:
  void push(std::string dir) {
    {
      std::scoped_lock lock{mutex_};
      dirs_.push_back(std::move(dir));
    }
    cv_.notify_one();
  }
  std::optional<std::string> pop() {
    std::unique_lock lock{mutex_};
    cv_.wait(lock, [&] { return !dirs_.empty() || busy_ == 0; });
    if (dirs_.empty()) return std::nullopt;
    ++busy_;
    std::string d = std::move(dirs_.front());
    dirs_.pop_front();
    return d;
  }
  void done() {
    std::scoped_lock lock{mutex_};
    if (--busy_ == 0 && dirs_.empty()) cv_.notify_all();
  }
  std::size_t pending() {
    std::scoped_lock lock{mutex_};
    return dirs_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> dirs_;
  int busy_ = 0;
};

void sum_dir(const std::string& dir, SumQueue& queue, TreeTotals& totals, std::vector<char>& buf) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  UniqueFd guard(fd);
  std::vector<Listed> entries;
  std::string names;
  list_dir(fd, entries, names, buf);
  for (const auto& e : entries) {
    std::string name(names, e.name_offset, e.name_length);
    if (e.d_type == DT_DIR) {
      queue.push(dir + "/" + name);
      continue;
    }
    if (e.d_type != DT_REG && e.d_type != DT_UNKNOWN) continue;
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) { queue.push(dir + "/" + name); continue; }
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

  SumQueue queue;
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
  unsigned hw = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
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
