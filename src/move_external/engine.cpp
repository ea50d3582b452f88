#include "move_external/engine.h"

#include <fcntl.h>

#include <atomic>
#include <charconv>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/busy_paths.h"
#include "platform/dir.h"
#include "platform/error.h"
#include "platform/folders.h"
#include "platform/links.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace tarnwell {
namespace {

using std::filesystem::path;

void pause_at(std::string_view point) {
  if (move_test_hook) move_test_hook(point);
}

bool is_existing_folder(const path& p) {
  auto kind = node_kind(p, true);
  return kind && *kind == FileType::Dir;
}

// The last component; none when the path ends in a root, "." alone or "..".
std::optional<std::string> file_name_of(std::string_view s) {
  auto parts = path_components(s);
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

// The folder that holds the last component, as written ("." for a bare name).
path parent_of(std::string_view s) {
  auto parts = path_components(s);
  if (!parts.empty()) parts.pop_back();
  if (parts.empty()) return ".";
  std::string out;
  for (std::string_view c : parts) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += c;
  }
  return out;
}

bool is_same_or_below(const path& inner, const path& outer) {
  auto in = path_components(inner.native());
  auto out = path_components(outer.native());
  if (in.size() < out.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (in[i] != out[i]) return false;
  return true;
}

// Names that a case-insensitive destination (vfat, exFAT, NTFS) could not hold side by side. Bytes that are
// no UTF-8 are compared as they are, so two different invalid names never collide through U+FFFD.
std::string name_key(const std::string& name) {
  if (lossy_utf8(name) == name) return simple_upper(name);
  std::string key = name;
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

MoveResult failed(std::string message) {
  MoveResult r;
  r.error = std::move(message);
  return r;
}

// ---- Temporary names ---------------------------------------------------------------------------------------

constexpr std::string_view kTempMark = ".tarnwell-";

std::atomic<std::uint64_t> temp_counter{0};

// Longer names are cut, so that the temporary name stays within the 255 bytes a name may have.
constexpr std::size_t kTempNameKept = 200;

// ".<name>.tarnwell-<pid>-<n>": hidden, unique among the running copies of the program and their calls.
std::string temp_name(const std::string& name) {
  return "." + name.substr(0, kTempNameKept) + std::string(kTempMark) + std::to_string(process_id()) + "-" +
         std::to_string(temp_counter.fetch_add(1) + 1);
}

// The pid of a temporary name, or none for any other name.
std::optional<std::uint64_t> temp_owner(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  std::size_t mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos || mark < 2) return std::nullopt;
  std::string_view rest = name.substr(mark + kTempMark.size());
  std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
  std::uint64_t pid = 0, n = 0;
  auto digits = [](std::string_view s, std::uint64_t& v) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
  };
  if (!digits(rest.substr(0, dash), pid) || !digits(rest.substr(dash + 1), n)) return std::nullopt;
  return pid;
}

// Removes the temporaries of programs that no longer run: partial copies in a destination, links or
// originals left beside a source. None of them is the only copy of anything: a partial copy's original is at
// its old path, and an original left beside its old path has a complete, synced copy behind the link there.
void remove_stale_temporaries(int dir) {
  auto items = list_dir(dir);
  if (!items) return;
  for (const DirItem& item : *items) {
    auto owner = temp_owner(item.name);
    if (owner && *owner != process_id() && !process_running(*owner)) (void)remove_tree_at(dir, item.name);
  }
}

// Sweeps each folder once per call: the destination and the folders that hold the sources.
class StaleSweep {
 public:
  void folder(const path& p) {
    auto canonical = canonical_path(p);
    if (!canonical || !done_.insert(path_key(*canonical)).second) return;
    auto dir = open_folder(AT_FDCWD, canonical->native());
    if (dir) remove_stale_temporaries(dir->get());
  }

 private:
  std::unordered_set<std::string> done_;
};

// ---- Identities ------------------------------------------------------------------------------------------

// What an entry was when it was copied: a folder with its entries, anything else by its identity.
struct Recorded {
  std::string name;
  NodeIdentity id;
  std::vector<Recorded> entries;
};

bool same_entry(const NodeIdentity& then, const NodeIdentity& now, bool check_change_time) {
  if (then.kind != now.kind || then.device != now.device || then.inode != now.inode) return false;
  if (then.kind == FileType::Dir) return true;  // its entries are compared instead
  if (then.size != now.size) return false;
  return !check_change_time ||
         (then.change_seconds == now.change_seconds && then.change_nanoseconds == now.change_nanoseconds);
}

// Whether the folder `dir` still holds exactly the recorded entries, each unchanged.
bool folder_unchanged(int dir, const std::vector<Recorded>& entries) {
  auto items = list_dir(dir);
  if (!items || items->size() != entries.size()) return false;
  std::set<std::string_view> names;
  for (const DirItem& item : *items) names.insert(item.name);
  for (const Recorded& e : entries) {
    if (!names.contains(e.name)) return false;
    auto now = identity_at(dir, e.name);
    if (!now || !same_entry(e.id, *now, true)) return false;
    if (e.id.kind != FileType::Dir) continue;
    auto inner = open_folder(dir, e.name);
    if (!inner || !folder_unchanged(inner->get(), e.entries)) return false;
  }
  return true;
}

// The top entry was renamed by the switch-over, which sets its change time: that is checked just before.
bool unchanged(int dir, const std::string& name, const Recorded& top) {
  auto now = identity_at(dir, name);
  if (!now || !same_entry(top.id, *now, false)) return false;
  if (top.id.kind != FileType::Dir) return true;
  auto inner = open_folder(dir, name);
  return inner && folder_unchanged(inner->get(), top.entries);
}

// ---- Copies ----------------------------------------------------------------------------------------------

std::expected<void, std::string> copy_entry(int from_dir, const std::string& from, int to_dir, const std::string& to,
                                            FileType kind, Recorded& rec);

std::expected<void, std::string> copy_folder(int from_dir, const std::string& from, int to_dir, const std::string& to,
                                             Recorded& rec) {
  auto source = open_folder(from_dir, from);
  if (!source) return std::unexpected(source.error());
  auto id = identity_of(source->get());
  if (!id) return std::unexpected(id.error());
  rec.id = *id;
  if (auto made = make_dir_at(to_dir, to, id->mode); !made) return made;
  auto target = open_folder(to_dir, to);
  if (!target) return std::unexpected(target.error());
  auto items = list_dir(source->get());
  if (!items) return std::unexpected(items.error());
  rec.entries.reserve(items->size());
  for (const DirItem& item : *items) {
    Recorded& inner = rec.entries.emplace_back();
    inner.name = item.name;
    if (auto copied = copy_entry(source->get(), item.name, target->get(), item.name, item.kind, inner); !copied)
      return copied;
  }
  return {};
}

std::expected<void, std::string> copy_entry(int from_dir, const std::string& from, int to_dir, const std::string& to,
                                            FileType kind, Recorded& rec) {
  if (kind == FileType::Dir) return copy_folder(from_dir, from, to_dir, to, rec);
  if (kind == FileType::Link) {
    auto id = identity_at(from_dir, from);
    if (!id) return std::unexpected(id.error());
    rec.id = *id;
    auto text = read_link_at(from_dir, from);
    if (!text) return std::unexpected(text.error());
    return make_symlink_at(*text, to_dir, to);
  }
  auto copied = copy_file_at(from_dir, from, to_dir, to);
  if (!copied) return std::unexpected(copied.error());
  rec.id = copied->source;
  pause_at("copied file");
  return {};
}

// copy_dir_recursive by paths; the engine itself copies relative to folder descriptors.
std::expected<void, std::string> copy_tree(const path& source, const path& target) {
  if (auto made = make_dir_like(target, source); !made) return made;
  auto items = list_dir(source);
  if (!items) return std::unexpected(items.error());
  for (const DirItem& item : *items) {
    path from = path_join(source, item.name);
    path to = path_join(target, item.name);
    if (item.kind == FileType::Link) {
      auto text = read_link(from);
      if (!text) return std::unexpected(text.error());
      if (auto made = make_symlink(*text, to); !made) return made;
    } else if (item.kind == FileType::Dir) {
      if (auto copied = copy_tree(from, to); !copied) return copied;
    } else if (auto copied = tarnwell::copy_file(from, to); !copied) {
      return std::unexpected(copied.error());
    }
  }
  return {};
}

// ---- The four stages -------------------------------------------------------------------------------------

struct Source {
  std::string given;  // as passed in
  path canonical;
  std::string name;
};

struct Checked {
  std::vector<Source> kept;
  BusyPaths::Claim claim;  // the kept sources stay busy while the call runs
};

std::optional<std::string> check_destination(const path& destination, const std::vector<std::string>& sources) {
  if (!is_existing_folder(destination)) return "Destination must be an existing folder";
  if (sources.empty()) return "No existing model files were found to move";
  return std::nullopt;
}

// The first problem ends the call before anything moves.
std::expected<Checked, std::string> check_sources(const path& destination, const std::vector<std::string>& sources) {
  std::unordered_set<std::string> seen_canonical;
  std::unordered_set<std::string> seen_names;
  Checked checked;
  StaleSweep sweep;
  sweep.folder(destination);
  for (const std::string& source : sources) {
    path p{source};
    if (!node_kind(p, true)) continue;
    sweep.folder(parent_of(source));
    auto own = node_kind(p, false);
    if (!own) return std::unexpected("Cannot inspect " + lossy_utf8(source) + ": " + own.error());
    if (*own == FileType::Link) return std::unexpected("Refusing to move symlink " + lossy_utf8(source));
    auto canonical = canonical_path(p);
    if (!canonical) return std::unexpected("Cannot access " + lossy_utf8(source) + ": " + canonical.error());
    if (!seen_canonical.insert(path_key(*canonical)).second) continue;
    auto name = file_name_of(source);
    if (!name) return std::unexpected("Source has no filename: " + lossy_utf8(source));
    if (!seen_names.insert(name_key(*name)).second)
      return std::unexpected("Destination would contain multiple items named " + lossy_utf8(*name));
    path target = path_join(destination, *name);
    if (path_exists(target)) return std::unexpected("Destination already exists: " + path_text(target));
    if (paths_equal(*canonical, destination))
      return std::unexpected(std::string("Source and destination cannot be the same folder"));
    if (*own == FileType::Dir && is_same_or_below(destination, *canonical))
      return std::unexpected("Destination cannot be inside source folder " + path_text(*canonical));
    checked.kept.push_back({source, *canonical, *name});
  }
  if (checked.kept.empty()) return std::unexpected(std::string("No existing model files were found to move"));
  std::vector<path> canonical;
  for (const Source& s : checked.kept) canonical.push_back(s.canonical);
  auto claim = busy_paths().claim(canonical);
  if (!claim) return std::unexpected(busy_message(lossy_utf8(checked.kept[claim.error()].given)));
  checked.claim = std::move(*claim);
  return checked;
}

// Two moves in flight would share the probe's two names; one at a time keeps them from removing each
// other's files mid-probe.
std::mutex probe_mutex;

bool probe_link_support() {
  std::scoped_lock lock{probe_mutex};
  path probe = path_join(temp_folder(), "tarnwell-link-probe-" + std::to_string(process_id()));
  path target = probe;
  target += ".target";
  (void)write_empty_file(target);
  bool linked = make_symlink(target.native(), probe).has_value();
  (void)remove_file(probe);
  (void)remove_file(target);
  return linked;
}

bool needs_probe(const std::vector<Source>& kept) {
  for (const Source& s : kept)
    if (!is_existing_folder(path{s.given})) return true;
  return false;
}

// One item through the moves stage.
struct Item {
  const Source* source = nullptr;
  path target;
  bool folder = false;
  // Across file systems an item goes Copied (complete under a temporary name), Placed (under its own name),
  // Switched (the old path holds the link, the original sits beside it, checked), then Moved.
  enum class State { Failed, Copied, Placed, Switched, Moved } state = State::Failed;
  bool linked = false;
  std::optional<std::string> error;
  int source_dir = -1;  // the folder that holds the source, across file systems (the Mover owns it)
  std::string temp;     // the copy's name in the destination while it is Copied
  std::string aside;    // the original's name beside its old path once Switched
  Recorded copied;
};

class Mover {
 public:
  Mover(const path& destination, bool create_symlink) : destination_(destination), create_symlink_(create_symlink) {}

  // Same file system: one rename or link, done. Otherwise a complete copy under a temporary name.
  void place_or_copy(Item& item) {
    const path from{item.source->given};
    if (item.folder ? rename_no_replace(from, item.target).has_value() : link_then_unlink(from, item)) {
      if (item.error) return;
      item.state = Item::State::Moved;
      if (create_symlink_) link_in_place(item);
      return;
    }
    if (item.error) return;
    if (auto copied = copy_across(item); !copied) return fail(item, copied.error());
    item.state = Item::State::Copied;
  }

  // Before any original goes, the copies reach the disk: their data in one syncfs, then their names, which a
  // kill must not leave as temporaries for long: a complete copy under its own name blocks a retry.
  void sync_and_place(std::vector<Item>& items) {
    if (!any(items, Item::State::Copied)) return;
    auto synced = sync_file_system(dest_dir_.get());
    pause_at("synced");
    for (Item& item : items) {
      if (item.state != Item::State::Copied) continue;
      auto placed = synced ? rename_at(dest_dir_.get(), item.temp, item.source->name) : synced;
      if (!placed) {
        (void)remove_tree_at(dest_dir_.get(), item.temp);  // the name is ours: made new by this call
        fail(item, placed.error());
        continue;
      }
      item.state = Item::State::Placed;
      pause_at("placed");
    }
    if (!any(items, Item::State::Placed)) return;
    if (auto flushed = sync_folder_entries(dest_dir_.get()); !flushed) {
      for (Item& item : items) {
        if (item.state != Item::State::Placed) continue;
        (void)remove_tree_at(dest_dir_.get(), item.source->name);
        fail(item, flushed.error());
      }
    }
  }

  // The old path goes over to a link (or to nothing) in one step, and the original beside it is compared with
  // what was copied; a difference puts it back and removes the copy.
  void switch_over(Item& item) {
    const Source& s = *item.source;
    int dir = item.source_dir;
    std::string aside = temp_name(s.name);
    bool link = create_symlink_;
    std::optional<std::string> link_error;
    if (link) {
      if (auto made = make_symlink_at(link_text(item), dir, aside); !made) {
        link = false;
        link_error = made.error();
      }
    }
    pause_at("linked");
    // The exchange sets the change time of the top entry itself: that is compared now, the rest after.
    auto before = identity_at(dir, s.name);
    if (!before || !same_entry(item.copied.id, *before, true)) {
      if (link) (void)remove_tree_at(dir, aside);
      return back_out(item);
    }
    auto swapped = link ? exchange_or_swap(dir, s.name, aside) : rename_at(dir, s.name, aside);
    if (!swapped) {
      if (link) (void)remove_tree_at(dir, aside);
      (void)remove_tree_at(dest_dir_.get(), s.name);
      return fail(item, swapped.error());
    }
    pause_at("exchanged");
    if (!unchanged(dir, aside, item.copied)) {
      auto restored = link ? exchange_or_swap(dir, aside, s.name) : rename_at(dir, aside, s.name);
      if (!restored) {
        // Nothing was removed: the original is whole beside its old path.
        item.state = Item::State::Failed;
        item.error = lossy_utf8(s.given) +
                     " changed while it was being moved and could not be put back: " + restored.error() +
                     "; the original is at " + path_text(path_join(s.canonical.parent_path(), aside));
        return;
      }
      if (link) (void)remove_tree_at(dir, aside);
      return back_out(item);
    }
    pause_at("checked");
    item.aside = std::move(aside);
    item.linked = link;
    if (link_error) item.error = "Moved OK but symlink failed at " + lossy_utf8(s.given) + ": " + *link_error;
    item.state = Item::State::Switched;
  }

  void remove_original(Item& item) {
    if (auto removed = remove_tree_at(item.source_dir, item.aside); !removed) {
      item.linked = false;
      return fail(item, removed.error());
    }
    item.state = Item::State::Moved;
    pause_at("removed");
  }

 private:
  static bool any(const std::vector<Item>& items, Item::State state) {
    for (const Item& item : items)
      if (item.state == state) return true;
    return false;
  }

  void fail(Item& item, const std::string& why) {
    item.state = Item::State::Failed;
    if (!item.error)
      item.error = "Could not move " + lossy_utf8(item.source->given) + " to " + path_text(destination_) + ": " + why;
  }

  void back_out(Item& item) {
    (void)remove_tree_at(dest_dir_.get(), item.source->name);
    item.state = Item::State::Failed;
    item.error = lossy_utf8(item.source->given) + " changed while it was being moved; nothing of it was removed";
  }

  // A folder's link holds the absolute folder, as a junction would; a file's link holds the target as made.
  std::string link_text(const Item& item) const {
    if (!item.folder) return item.target.native();
    std::error_code ec;
    path full = std::filesystem::absolute(item.target, ec);
    return ec ? item.target.native() : full.native();
  }

  void link_in_place(Item& item) {
    if (auto linked = make_symlink(link_text(item), path{item.source->given}); !linked) {
      item.error = "Moved OK but symlink failed at " + lossy_utf8(item.source->given) + ": " + linked.error();
      return;
    }
    item.linked = true;
  }

  bool link_then_unlink(const path& from, Item& item) {
    if (!hard_link(from, item.target)) return false;
    if (auto removed = remove_file(from); !removed) fail(item, removed.error());
    return true;
  }

  std::expected<void, std::string> copy_across(Item& item) {
    const Source& s = *item.source;
    if (!dest_dir_.ok()) {
      auto dir = open_folder(AT_FDCWD, destination_.native());
      if (!dir) return std::unexpected(dir.error());
      dest_dir_ = std::move(*dir);
    }
    // The canonical parent: a link on the way to the source must not fail the O_NOFOLLOW open. One descriptor
    // per folder, so that a batch of many files stays far from the limit of open files.
    const path parent = s.canonical.parent_path();
    auto [open, fresh] = source_dirs_.try_emplace(path_key(parent));
    if (fresh) {
      auto dir = open_folder(AT_FDCWD, parent.native());
      if (!dir) {
        source_dirs_.erase(open);
        return std::unexpected(dir.error());
      }
      open->second = std::move(*dir);
    }
    item.source_dir = open->second.get();

    item.temp = temp_name(s.name);
    item.copied.name = s.name;
    auto copied = copy_entry(item.source_dir, s.name, dest_dir_.get(), item.temp,
                             item.folder ? FileType::Dir : FileType::File, item.copied);
    if (!copied) {
      (void)remove_tree_at(dest_dir_.get(), item.temp);  // the name is ours: made new by this call
      return copied;
    }
    pause_at("copied");
    return {};
  }

  // renameat2(RENAME_EXCHANGE); where the file system refuses it, three renames, with the old path empty for
  // the time of two.
  static std::expected<void, std::string> exchange_or_swap(int dir, const std::string& a, const std::string& b) {
    auto swapped = exchange(dir, a.c_str(), dir, b.c_str());
    if (swapped) return {};
    if (swapped.error() != EINVAL && swapped.error() != ENOSYS) return std::unexpected(os_error_text(swapped.error()));
    std::string spare = temp_name(a);
    if (auto r = rename_at(dir, a, spare); !r) return r;
    if (auto r = rename_at(dir, b, a); !r) {
      (void)rename_at(dir, spare, a);
      return r;
    }
    return rename_at(dir, spare, b);
  }

  static std::expected<void, std::string> rename_at(int dir, const std::string& from, const std::string& to) {
    auto renamed = rename_no_replace(dir, from.c_str(), dir, to.c_str());
    if (!renamed) return std::unexpected(os_error_text(renamed.error()));
    return {};
  }

  path destination_;
  bool create_symlink_;
  UniqueFd dest_dir_;
  std::unordered_map<std::string, UniqueFd> source_dirs_;
};

// Each item on its own: a failure is recorded and the other items go on. The stages run over all items in
// turn, so that one sync covers every copy and the old paths switch over close together, before the first
// original is removed.
MoveResult move_items(const path& destination, const std::vector<Source>& kept, std::uint64_t bytes,
                      bool create_symlink) {
  Mover mover(destination, create_symlink);
  std::vector<Item> items(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    items[i].source = &kept[i];
    items[i].target = path_join(destination, kept[i].name);
    items[i].folder = is_existing_folder(path{kept[i].given});
    mover.place_or_copy(items[i]);
  }
  mover.sync_and_place(items);
  for (Item& item : items)
    if (item.state == Item::State::Placed) mover.switch_over(item);
  for (Item& item : items)
    if (item.state == Item::State::Switched) mover.remove_original(item);

  MoveResult result;
  for (const Item& item : items) {
    if (!result.error && item.error) result.error = item.error;
    if (item.state != Item::State::Moved) continue;
    result.movedTo.push_back(path_text(item.target));
    if (item.linked) result.symlinksCreated.push_back(lossy_utf8(item.source->given));
  }
  result.success = !result.movedTo.empty() && !result.error;
  result.freedBytes = result.movedTo.empty() ? 0 : bytes;
  return result;
}

}  // namespace

Json to_json(const MoveResult& r) {
  Json j = Json::object();
  j["success"] = r.success;
  j["movedTo"] = r.movedTo;
  j["symlinksCreated"] = r.symlinksCreated;
  j["freedBytes"] = r.freedBytes;
  j["error"] = r.error ? Json(*r.error) : Json(nullptr);
  return j;
}

std::expected<std::uint64_t, std::string> copy_file(const path& source, const path& target) {
  return copy_to_new_file(source, target);
}

std::expected<void, std::string> copy_dir_recursive(const path& source, const path& target) {
  return copy_tree(source, target);
}

MoveResult move_model_files(const path& destination, const std::vector<std::string>& sources, std::uint64_t bytes,
                            bool create_symlink) {
  if (auto problem = check_destination(destination, sources)) return failed(*problem);
  auto checked = check_sources(destination, sources);
  if (!checked) return failed(checked.error());
  if (create_symlink && needs_probe(checked->kept) && !probe_link_support()) return failed(kLinkRefusedMessage);
  return move_items(destination, checked->kept, bytes, create_symlink);
}

}  // namespace tarnwell
