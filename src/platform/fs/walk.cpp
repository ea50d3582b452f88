#include "platform/fs/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/fs/dir.h"
#include "platform/fs/unique_fd.h"
#include "platform/system/workers.h"

namespace tarnwell {

namespace {

std::int64_t mtime_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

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

// A folder found by a parallel walk, to be opened below the folder that listed it: that folder stays open
// until its last such child is, so a folder swapped for a link after it was listed is never entered.
using SharedFd = std::shared_ptr<const UniqueFd>;

}  // namespace

class Walker {
 public:
  // The walk's root entry, visited, and the root opened as a folder (following a link there); nothing when
  // the walk ends at the root.
  struct Start {
    WalkEntry entry;
    UniqueFd fd;
  };
  static std::optional<Start> start(const std::filesystem::path& root, const WalkOptions& options,
                                    const WalkVisit& visit) {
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

  // Lists one folder and visits its entries; `entry` arrives as the folder's own entry (path, order, depth)
  // and is reused for each child. Calls enter(index) for every folder that is to be entered next; gives false
  // when the walk was stopped.
  template <typename Enter>
  static bool visit_listing(int fd, DirListing& listing, WalkEntry& entry, std::vector<std::uint32_t>& order,
                            const WalkOptions& options, const WalkVisit& visit, Enter&& enter) {
    (void)listing.read(fd);  // a listing that fails part-way still gives what it read
    const int depth = entry.depth_ + 1;
    std::string& path = entry.path_;
    if (path.empty() || path.back() != '/') path += '/';
    const std::size_t base = path.size();
    for (std::uint32_t i = 0; i < listing.size(); ++i) {
      path.resize(base);
      path.append(listing.name_view(i));
      order.push_back(i);
      entry.name_offset_ = base;
      entry.type_ = listing.type(fd, i).value_or(FileType::Other);
      entry.depth_ = depth;
      entry.dir_fd_ = fd;
      entry.order_ = order;
      WalkAction action = WalkAction::Continue;
      if (depth >= options.min_depth) action = visit(entry);
      if (action == WalkAction::Stop) return false;
      if (action == WalkAction::Continue && entry.type_ == FileType::Dir && depth < options.max_depth)
        if (!enter(listing.name(i))) return false;
      order.pop_back();
    }
    return true;
  }

  // Depth first on this thread: each folder is opened below the one that listed it, and one listing buffer
  // per level is kept for the folders at that level.
  static bool walk_dir(int fd, WalkEntry& entry, std::vector<std::uint32_t>& order, const WalkOptions& options,
                       const WalkVisit& visit, std::deque<DirListing>& listings) {
    const std::size_t base = entry.path_.size();
    const int depth = entry.depth_;
    if (listings.size() <= static_cast<std::size_t>(depth)) listings.emplace_back();
    DirListing& listing = listings[static_cast<std::size_t>(depth)];
    bool go_on = visit_listing(fd, listing, entry, order, options, visit, [&](const char* name) {
      auto child = open_folder(fd, name);
      if (!child) return true;
      return walk_dir(child->get(), entry, order, options, visit, listings);
    });
    entry.path_.resize(base);
    entry.depth_ = depth;
    return go_on;
  }

  // A folder waiting to be listed by the parallel walk.
  struct Pending {
    SharedFd parent;  // none for the root
    std::string path;
    std::size_t name_offset;
    std::vector<std::uint32_t> order;
    int depth;
  };

  static void walk_parallel(Start& start, const WalkOptions& options, const WalkVisit& visit) {
    const WalkEntry& root = start.entry;
    WorkQueue<Pending> queue;
    // Lists one folder and queues the folders to enter.
    auto list = [&](Pending folder, const SharedFd& fd, DirListing& listing) {
      WalkEntry entry = root;
      entry.path_ = std::move(folder.path);
      entry.depth_ = folder.depth;
      std::vector<std::uint32_t> order = std::move(folder.order);
      visit_listing(fd->get(), listing, entry, order, options, visit, [&](const char*) {
        queue.push(Pending{fd, entry.path_, entry.name_offset_, order, entry.depth_});
        return true;
      });
    };
    DirListing listing;
    list(Pending{nullptr, root.path_, root.name_offset_, {}, 0}, std::make_shared<const UniqueFd>(std::move(start.fd)),
         listing);
    if (queue.pending() == 0) return;
    run_on_workers(worker_count(), [&](unsigned) {
      DirListing local;
      while (auto folder = queue.pop()) {
        const std::string name = folder->path.substr(folder->name_offset);
        if (auto fd = open_folder(folder->parent->get(), name)) {
          folder->parent.reset();
          list(std::move(*folder), std::make_shared<const UniqueFd>(std::move(*fd)), local);
        }
        queue.done();
      }
    });
  }
};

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
  auto start = Walker::start(root, options, visit);
  if (!start) return;
  std::vector<std::uint32_t> order;
  std::deque<DirListing> listings;
  Walker::walk_dir(start->fd.get(), start->entry, order, options, visit, listings);
}

void walk_parallel(const std::filesystem::path& root, const WalkOptions& options, const WalkVisit& visit) {
  auto start = Walker::start(root, options, visit);
  if (!start) return;
  Walker::walk_parallel(*start, options, visit);
}

namespace {

// A folder below the summed root, opened below the folder that listed it.
struct PendingSum {
  SharedFd parent;
  std::string name;
};

void sum_dir(const SharedFd& dir, WorkQueue<PendingSum>& queue, TreeTotals& totals, DirListing& listing) {
  const int fd = dir->get();
  (void)listing.read(fd);
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const auto listed = listing.listed_type(i);
    if (listed == FileType::Dir) {
      queue.push({dir, listing.name(i)});
      continue;
    }
    if (listed && listed != FileType::File) continue;
    struct stat st;
    if (::fstatat(fd, listing.name(i), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      queue.push({dir, listing.name(i)});
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    totals.bytes += static_cast<std::uint64_t>(st.st_size);
    totals.newest = std::max(totals.newest, mtime_seconds(st));
    ++totals.files;
  }
}

}  // namespace

TreeTotals sum_tree(const std::filesystem::path& root, unsigned threads) {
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
  // The root may be a link to a folder, followed here once; everything below is opened without following.
  UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.ok()) return totals;

  WorkQueue<PendingSum> queue;
  DirListing listing;
  sum_dir(std::make_shared<const UniqueFd>(std::move(root_fd)), queue, totals, listing);
  if (queue.pending() == 0) return totals;

  // Only trees with folders below the root are spread over threads.
  std::vector<TreeTotals> partial(std::max(1u, std::min(threads, worker_count())));
  run_on_workers(partial.size(), [&](unsigned worker) {
    DirListing local;
    while (auto folder = queue.pop()) {
      if (auto fd = open_folder(folder->parent->get(), folder->name)) {
        folder->parent.reset();
        sum_dir(std::make_shared<const UniqueFd>(std::move(*fd)), queue, partial[worker], local);
      }
      queue.done();
    }
  });
  for (const auto& p : partial) {
    totals.bytes += p.bytes;
    totals.newest = std::max(totals.newest, p.newest);
    totals.files += p.files;
  }
  return totals;
}

}  // namespace tarnwell
