#include "move_external/engine.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "move_external/proof.h"
#include "move_external/record.h"
#include "platform/fs/changes.h"
#include "platform/fs/dir.h"
#include "platform/fs/error.h"
#include "platform/fs/paths.h"
#include "platform/fs/temp_name.h"
#include "platform/fs/unique_fd.h"
#include "platform/own_data/folders.h"
#include "platform/system/busy_paths.h"
#include "platform/system/process.h"
#include "platform/text/text.h"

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

// ---- Identities ------------------------------------------------------------------------------------------

// What an entry was when it was copied: a folder with its entries, anything else by its identity.
struct Recorded {
  std::string name;
  NodeIdentity id;
  std::uint64_t bytes = 0;  // a file's, as copied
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

// Whether what `name` holds now is still all that was copied: the same names and kinds, files of the same size.
// Some FUSE file systems lose a folder's entries when it is renamed (fusefat), so the copy is looked at again
// once it has its name, before any original goes.
bool copy_holds(int dir, const std::string& name, const Recorded& rec) {
  auto now = identity_at(dir, name);
  if (!now || now->kind != rec.id.kind) return false;
  if (rec.id.kind == FileType::File) return now->size == rec.bytes;
  if (rec.id.kind != FileType::Dir) return true;
  auto inner = open_folder(dir, name);
  if (!inner) return false;
  auto items = list_dir(inner->get());
  if (!items || items->size() != rec.entries.size()) return false;
  for (const Recorded& e : rec.entries)
    if (!copy_holds(inner->get(), e.name, e)) return false;
  return true;
}

// A temporary name can be taken by another machine's call on a shared drive, or by a file of the user's: the
// next one is tried.
constexpr int kNameAttempts = 100;
bool is_taken(const std::string& error) { return error == os_error_text(EEXIST); }

// Where the destination's file system has no symbolic links at all (exFAT, FAT): the item says so in words.
bool cannot_hold_links(const std::string& error) {
  return error == os_error_text(ENOSYS) || error == os_error_text(EPERM) || error == os_error_text(EOPNOTSUPP);
}
// Marks that case on the system's error text, between the copy and the item's message; never shown.
constexpr char kNoLinksHere = '\x01';
bool links_refused(const std::string& error) { return error.starts_with(kNoLinksHere); }
std::string unmarked(std::string error) { return links_refused(error) ? error.substr(1) : error; }

// ---- Copies ----------------------------------------------------------------------------------------------

std::expected<void, std::string> copy_entry(int from_dir, const std::string& from, int to_dir, const std::string& to,
                                            FileType kind, Recorded& rec);

// The one tree copy: relative to folder descriptors, each folder opened without following a link, links
// recreated with their link text. Records what it copied, for the check before the original goes.
std::expected<void, std::string> copy_dir_recursive(int from_dir, const std::string& from, int to_dir,
                                                    const std::string& to, Recorded& rec) {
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
  if (kind == FileType::Dir) return copy_dir_recursive(from_dir, from, to_dir, to, rec);
  if (kind == FileType::Link) {
    auto id = identity_at(from_dir, from);
    if (!id) return std::unexpected(id.error());
    rec.id = *id;
    auto text = read_link_at(from_dir, from);
    if (!text) return std::unexpected(text.error());
    auto made = make_symlink_at(*text, to_dir, to);
    if (!made && cannot_hold_links(made.error())) return std::unexpected(kNoLinksHere + made.error());
    return made;
  }
  auto copied = copy_file_at(from_dir, from, to_dir, to);
  if (!copied) return std::unexpected(copied.error());
  rec.id = copied->source;
  rec.bytes = copied->bytes;
  pause_at("copied file");
  return {};
}

// ---- The four stages -------------------------------------------------------------------------------------

struct Source {
  std::string given;  // as passed in
  path canonical;
  std::string name;
  bool moved_before = false;  // a link an earlier move left: nothing to do
};

struct Checked {
  std::vector<Source> kept;
  std::vector<std::optional<std::size_t>> kept_of;  // per given source: the kept source it names
  BusyPaths::Claim claim;                           // the kept sources stay busy while the call runs
};

std::optional<std::string> check_destination(const path& destination, const std::vector<std::string>& sources) {
  if (!is_existing_folder(destination)) return "Destination must be an existing folder";
  if (sources.empty()) return "No existing model files were found to move";
  return std::nullopt;
}

// The link an earlier move of `source` to this destination left, leading to the entry it made there.
bool left_by_earlier_move(const path& destination, const path& source, const std::string& name) {
  const path target = path_join(destination, name);
  auto text = read_link(source);
  return text && *text == target.native() && node_kind(target, false).has_value();
}

// The first problem ends the call before anything moves.
std::expected<Checked, std::string> check_sources(const path& destination, const std::vector<std::string>& sources,
                                                  const std::vector<bool>& moved_before) {
  std::unordered_map<std::string, std::size_t> seen_canonical;
  std::unordered_set<std::string> seen_names;
  Checked checked;
  checked.kept_of.resize(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& source = sources[i];
    path p{source};
    if (!node_kind(p, true)) continue;
    auto own = node_kind(p, false);
    if (!own) return std::unexpected("Cannot inspect " + lossy_utf8(source) + ": " + own.error());
    auto split = split_parent_leaf(source);
    const bool earlier = *own == FileType::Link && i < moved_before.size() && moved_before[i] && split &&
                         left_by_earlier_move(destination, p, split->leaf);
    if (*own == FileType::Link && !earlier) return std::unexpected("Refusing to move symlink " + lossy_utf8(source));
    auto canonical = canonical_path(p);
    if (!canonical) return std::unexpected("Cannot access " + lossy_utf8(source) + ": " + canonical.error());
    auto [seen, fresh] = seen_canonical.try_emplace(path_key(*canonical), checked.kept.size());
    checked.kept_of[i] = seen->second;
    if (!fresh) continue;
    if (!split) return std::unexpected("Source has no filename: " + lossy_utf8(source));
    const std::string name = std::move(split->leaf);
    if (!seen_names.insert(name_key(name)).second)
      return std::unexpected("Destination would contain multiple items named " + lossy_utf8(name));
    if (earlier) {
      checked.kept.push_back({source, *canonical, name, true});
      continue;
    }
    path target = path_join(destination, name);
    if (path_exists(target)) return std::unexpected("Destination already exists: " + path_text(target));
    if (paths_equal(*canonical, destination))
      return std::unexpected(std::string("Source and destination cannot be the same folder"));
    if (*own == FileType::Dir && is_same_or_below(destination, *canonical))
      return std::unexpected("Destination cannot be inside source folder " + path_text(*canonical));
    checked.kept.push_back({source, *canonical, name});
  }
  if (checked.kept.empty()) return std::unexpected(std::string("No existing model files were found to move"));
  std::vector<path> canonical;
  for (const Source& s : checked.kept) canonical.push_back(s.canonical);
  auto claim = busy_paths().claim(canonical);
  if (!claim) return std::unexpected(busy_message(lossy_utf8(checked.kept[claim.error()].given)));
  checked.claim = std::move(*claim);
  return checked;
}

// The probe's two names live in a folder of its own, made new by mkdtemp: a file or a stale link that anyone
// left in the temporary folder under those names is never touched, and two probes at once never meet.
bool probe_link_support() {
  std::string folder = path_join(temp_folder(), "tarnwell-link-probe-XXXXXX").native();
  if (!::mkdtemp(folder.data())) return false;
  const std::string name = "tarnwell-link-probe-" + std::to_string(process_id());
  const path probe = path_join(folder, name);
  const path target = path_join(folder, name + ".target");
  (void)write_empty_file(target);
  bool linked = make_symlink(target.native(), probe).has_value();
  (void)remove_file(probe);
  (void)remove_file(target);
  (void)::rmdir(folder.c_str());  // only when empty: what is not ours stays
  return linked;
}

bool needs_probe(const std::vector<Source>& kept) {
  for (const Source& s : kept)
    if (!s.moved_before && !is_existing_folder(path{s.given})) return true;
  return false;
}

// One item through the moves stage.
struct Item {
  std::size_t index = 0;  // in the record
  const Source* source = nullptr;
  path target;
  bool folder = false;
  // Across file systems an item goes Copied (complete in its recorded temporary folder), Placed (under its own
  // name), Prepared (its link made beside the old path), Switched (the old path holds the link, the original
  // sits beside it, checked), then Moved.
  enum class State { Failed, Copied, Placed, Prepared, Switched, Moved } state = State::Failed;
  bool linked = false;
  std::optional<std::string> error;
  int source_dir = -1;  // the folder that holds the source (the Mover owns it)
  MoveEntry entry;      // names and identities, as the record holds them
  Recorded copied;
  std::optional<std::string> link_failure;  // the item moves without its link
};

class Mover {
 public:
  Mover(const path& destination, bool create_symlink) : destination_(destination), create_symlink_(create_symlink) {}

  // The destination is held open: every item goes into the folder that was checked, and a rename of that
  // folder meanwhile is seen by comparing its path with it.
  std::expected<void, std::string> open_destination() {
    auto dir = open_folder(AT_FDCWD, destination_.native());
    if (!dir) return std::unexpected(dir.error());
    dest_dir_ = std::move(*dir);
    return {};
  }

  // Same file system: one rename, done. Otherwise a complete copy in a recorded temporary folder.
  void place_or_copy(Item& item) {
    if (auto dir = source_dir(item); !dir) return fail(item, dir.error());
    if (rename_in_place(item)) return;
    if (item.error) return;
    if (auto copied = copy_across(item); !copied) {
      if (links_refused(copied.error()) && !item.error)
        item.error = path_text(destination_) + " cannot hold symbolic links, which " + lossy_utf8(item.source->given) +
                     " contains: choose a folder on a drive formatted as ext4, Btrfs, XFS or NTFS";
      return fail(item, unmarked(copied.error()));
    }
    item.state = Item::State::Copied;
  }

  // Before any original goes, the copies reach the disk: what the record says of them, their data in one
  // syncfs, then their names.
  void sync_and_place(std::vector<Item>& items) {
    if (!any(items, Item::State::Copied)) return;
    auto synced = record_.sync();
    if (synced) synced = sync_file_system(dest_dir_.get());
    pause_at("synced");
    for (Item& item : items) {
      if (item.state != Item::State::Copied) continue;
      const std::string& name = item.source->name;
      auto placed = synced;
      if (placed) {
        auto temp = open_folder(dest_dir_.get(), item.entry.temp);
        placed = temp ? rename_between(temp->get(), name, dest_dir_.get(), name)
                      : std::expected<void, std::string>(std::unexpected(temp.error()));
      }
      if (placed && !copy_holds(dest_dir_.get(), name, item.copied)) {
        remove_copy(item);
        placed = std::unexpected(std::string(
            "the drive's file system lost what was copied when the copy was renamed into place; nothing was removed"));
      }
      if (!placed) {
        remove_temp(item);
        fail(item, placed.error());
        continue;
      }
      remove_temp(item);
      item.state = Item::State::Placed;
      pause_at("placed");
    }
    if (!any(items, Item::State::Placed)) return;
    if (auto flushed = sync_folder_entries(dest_dir_.get()); !flushed) {
      for (Item& item : items) {
        if (item.state != Item::State::Placed) continue;
        remove_copy(item);
        fail(item, flushed.error());
      }
    }
  }

  // The link is made beside the old path under a temporary name and recorded before the exchange.
  void prepare_switch(Item& item) {
    const std::string& name = item.source->name;
    item.entry.aside = temporary_name(name);
    item.entry.spare = temporary_name(name);
    item.entry.original_id = identity(item.copied.id);
    item.entry.stage = MoveEntry::Stage::Switching;
    if (create_symlink_) {
      item.entry.link_text = link_text(item);
      auto made = make_symlink_at(item.entry.link_text, item.source_dir, item.entry.aside);
      for (int attempt = 1; attempt < kNameAttempts && !made && is_taken(made.error()); ++attempt) {
        item.entry.aside = temporary_name(name);
        made = make_symlink_at(item.entry.link_text, item.source_dir, item.entry.aside);
      }
      auto id = made ? identity_at(item.source_dir, item.entry.aside) : std::unexpected(made.error());
      if (!id) {
        if (made) (void)remove_tree_at(item.source_dir, item.entry.aside);
        item.link_failure = "Moved OK but symlink failed at " + lossy_utf8(item.source->given) + ": " + id.error();
      } else {
        item.entry.link_id = identity(*id);
        item.linked = true;
      }
    }
    if (auto noted = record_.note(item.index, item.entry); !noted) {
      remove_link(item);
      remove_copy(item);
      return fail(item, noted.error());
    }
    item.state = Item::State::Prepared;
    pause_at("linked");
  }

  // The old path goes over to the link (or to nothing) in one step; the original beside it is compared with
  // what was copied, and the old path must still lead to the copy. A difference puts the original back.
  void switch_over(Item& item) {
    const Source& s = *item.source;
    int dir = item.source_dir;
    const std::string& aside = item.entry.aside;
    // The exchange sets the change time of the top entry itself: that is compared now, the rest after.
    auto before = identity_at(dir, s.name);
    if (!before || !same_entry(item.copied.id, *before, true)) {
      remove_link(item);
      return back_out(item);
    }
    auto swapped = item.linked ? exchange_or_swap(dir, s.name, aside, item.entry.spare) : rename_at(dir, s.name, aside);
    if (!swapped) {
      remove_link(item);
      remove_copy(item);
      return fail(item, swapped.error());
    }
    pause_at("exchanged");
    if (!unchanged(dir, aside, item.copied)) {
      if (!switch_back(item)) return;
      remove_link(item);
      return back_out(item);
    }
    if (!holds(AT_FDCWD, item.target.native(), item.entry.copy_id)) {
      // The link would lead elsewhere or nowhere: the original goes back and the copy stays where it went.
      if (!switch_back(item)) return;
      remove_link(item);
      item.state = Item::State::Failed;
      item.error = destination_moved_message();
      return;
    }
    item.entry.stage = MoveEntry::Stage::Checked;
    if (auto noted = record_.note(item.index, item.entry); !noted) {
      if (!switch_back(item)) return;
      remove_link(item);
      remove_copy(item);
      return fail(item, noted.error());
    }
    pause_at("checked");
    item.state = Item::State::Switched;
  }

  // The checked stage reaches the disk before any original goes.
  void sync_checked(std::vector<Item>& items) {
    if (!any(items, Item::State::Switched)) return;
    auto synced = record_.sync();
    if (synced) return;
    for (Item& item : items) {
      if (item.state != Item::State::Switched || !switch_back(item)) continue;
      remove_link(item);
      remove_copy(item);
      fail(item, synced.error());
    }
  }

  void remove_original(Item& item) {
    if (auto removed = remove_tree_at(item.source_dir, item.entry.aside); !removed) {
      item.linked = false;
      return fail(item, removed.error());
    }
    item.state = Item::State::Moved;
    item.error = item.link_failure;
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
    item.linked = false;
    if (!item.error)
      item.error = "Could not move " + lossy_utf8(item.source->given) + " to " + path_text(destination_) + ": " + why;
  }

  std::string destination_moved_message() const {
    return "The destination folder " + path_text(destination_) +
           " was moved or replaced during the move; nothing was removed";
  }

  void back_out(Item& item) {
    remove_copy(item);
    item.state = Item::State::Failed;
    item.linked = false;
    item.error = lossy_utf8(item.source->given) + " changed while it was being moved; nothing of it was removed";
  }

  // Only what this call made, while it still is what it made.
  void remove_copy(Item& item) {
    if (holds(dest_dir_.get(), item.source->name, item.entry.copy_id))
      (void)remove_tree_at(dest_dir_.get(), item.source->name);
  }
  void remove_temp(Item& item) {
    if (holds(dest_dir_.get(), item.entry.temp, item.entry.temp_id) ||
        holds_marker(dest_dir_.get(), item.entry.temp, item.entry.name, item.entry.token))
      (void)remove_tree_at(dest_dir_.get(), item.entry.temp);
  }
  void remove_link(Item& item) {
    if (item.linked && holds(item.source_dir, item.entry.aside, item.entry.link_id))
      (void)remove_tree_at(item.source_dir, item.entry.aside);
  }

  // The original back at the old path, the link (or nothing) beside it again. When that fails nothing was
  // removed, and the item says where the original is.
  bool switch_back(Item& item) {
    const Source& s = *item.source;
    int dir = item.source_dir;
    auto restored = item.linked ? exchange_or_swap(dir, item.entry.aside, s.name, item.entry.spare)
                                : rename_at(dir, item.entry.aside, s.name);
    if (restored) return true;
    item.state = Item::State::Failed;
    item.linked = false;
    item.error = lossy_utf8(s.given) +
                 " changed while it was being moved and could not be put back: " + restored.error() +
                 "; the original is at " + path_text(path_join(s.canonical.parent_path(), item.entry.aside));
    return false;
  }

  // A folder's link holds the absolute folder, as a junction would; a file's link holds the target as made.
  std::string link_text(const Item& item) const {
    if (!item.folder) return item.target.native();
    std::error_code ec;
    path full = std::filesystem::absolute(item.target, ec);
    return ec ? item.target.native() : full.native();
  }

  // The canonical parent: a link on the way to the source must not fail the O_NOFOLLOW open. One descriptor
  // per folder, so that a batch of many files stays far from the limit of open files.
  std::expected<void, std::string> source_dir(Item& item) {
    const path parent = item.source->canonical.parent_path();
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
    return {};
  }

  // One rename into the held destination folder, then the link; when the destination path no longer leads
  // to what was renamed, the link goes and the item is renamed back. False when the rename is refused, as
  // always across file systems: the copy takes over.
  bool rename_in_place(Item& item) {
    const std::string& name = item.source->name;
    auto moved = identity_at(item.source_dir, name);
    if (!moved) return false;
    // The intent is recorded before the rename, so that a kill between the rename and the link is settled by
    // the next recovery rather than leaving the old path with neither the data nor a link.
    MoveEntry& e = item.entry;
    e.stage = MoveEntry::Stage::Renaming;
    e.destination = destination_.native();
    e.name = name;
    e.source_folder = item.source->canonical.parent_path().native();
    e.original_id = identity(*moved);
    e.link_text = create_symlink_ ? link_text(item) : std::string();
    if (auto noted = record_.note(item.index, e); !noted) {
      fail(item, noted.error());
      return true;
    }
    if (!rename_no_replace(item.source_dir, name.c_str(), dest_dir_.get(), name.c_str())) {
      e = MoveEntry{};
      return false;
    }
    item.state = Item::State::Moved;
    pause_at("renamed");
    bool made_link = false;
    FileIdentity link;
    if (create_symlink_) {
      if (auto made = make_symlink_at(link_text(item), item.source_dir, name); !made) {
        item.error = "Moved OK but symlink failed at " + lossy_utf8(item.source->given) + ": " + made.error();
      } else {
        made_link = true;
        if (auto id = identity_at(item.source_dir, name)) link = identity(*id);
      }
    }
    if (holds(AT_FDCWD, item.target.native(), identity(*moved))) {
      item.linked = made_link;
      return true;
    }
    if (made_link && holds(item.source_dir, name, link)) (void)remove_tree_at(item.source_dir, name);
    item.state = Item::State::Failed;
    item.error = destination_moved_message();
    if (auto back = rename_between(dest_dir_.get(), name, item.source_dir, name); !back)
      *item.error += "; " + lossy_utf8(item.source->given) + " could not be put back from there: " + back.error();
    return true;
  }

  // The temporary folder is made and recorded before anything is copied into it; the copy's own identity is
  // recorded once it is complete, before it gets its name.
  std::expected<void, std::string> copy_across(Item& item) {
    const Source& s = *item.source;
    MoveEntry& e = item.entry;
    e.destination = destination_.native();
    e.name = s.name;
    e.source_folder = s.canonical.parent_path().native();
    e.temp = temporary_name(s.name);
    auto made = make_dir_at(dest_dir_.get(), e.temp, 0700);
    for (int attempt = 1; attempt < kNameAttempts && !made && is_taken(made.error()); ++attempt) {
      e.temp = temporary_name(s.name);
      made = make_dir_at(dest_dir_.get(), e.temp, 0700);
    }
    if (!made) return made;
    auto temp_id = identity_at(dest_dir_.get(), e.temp);
    if (!temp_id) {
      (void)remove_tree_at(dest_dir_.get(), e.temp);  // made new by this call a moment ago
      return std::unexpected(temp_id.error());
    }
    e.temp_id = identity(*temp_id);
    e.token = new_move_token();
    auto noted = record_.note(item.index, e);
    if (noted) noted = record_.sync();
    if (!noted) {
      remove_temp(item);
      return noted;
    }
    auto temp = open_folder(dest_dir_.get(), e.temp);
    if (!temp) {
      remove_temp(item);
      return std::unexpected(temp.error());
    }
    // What proves the folder ours once the drive was unplugged and its numbers changed.
    if (auto marked = write_marker(temp->get(), s.name, e.token); !marked) {
      remove_temp(item);
      return marked;
    }
    item.copied.name = s.name;
    auto copied = copy_entry(item.source_dir, s.name, temp->get(), s.name, item.folder ? FileType::Dir : FileType::File,
                             item.copied);
    auto copy_id = copied ? identity_at(temp->get(), s.name) : std::unexpected(copied.error());
    if (copy_id) {
      e.copy_id = identity(*copy_id);
      e.original_id = identity(item.copied.id);
      e.stage = MoveEntry::Stage::Copied;
      if (auto written = record_.note(item.index, e); !written) copy_id = std::unexpected(written.error());
    }
    if (!copy_id) {
      remove_temp(item);
      return std::unexpected(copy_id.error());
    }
    pause_at("copied");
    return {};
  }

  // renameat2(RENAME_EXCHANGE); where the file system refuses it, three renames through `spare`, with the old
  // path empty for the time of two.
  static std::expected<void, std::string> exchange_or_swap(int dir, const std::string& a, const std::string& b,
                                                           const std::string& spare) {
    auto swapped = exchange(dir, a.c_str(), dir, b.c_str());
    if (swapped) return {};
    if (swapped.error() != EINVAL && swapped.error() != ENOSYS) return std::unexpected(os_error_text(swapped.error()));
    if (auto r = rename_at(dir, a, spare); !r) return r;
    if (auto r = rename_at(dir, b, a); !r) {
      (void)rename_at(dir, spare, a);
      return r;
    }
    return rename_at(dir, spare, b);
  }

  static std::expected<void, std::string> rename_between(int from_dir, const std::string& from, int to_dir,
                                                         const std::string& to) {
    auto renamed = rename_no_replace(from_dir, from.c_str(), to_dir, to.c_str());
    if (!renamed) return std::unexpected(os_error_text(renamed.error()));
    return {};
  }
  static std::expected<void, std::string> rename_at(int dir, const std::string& from, const std::string& to) {
    return rename_between(dir, from, dir, to);
  }

  path destination_;
  bool create_symlink_;
  UniqueFd dest_dir_;
  std::unordered_map<std::string, UniqueFd> source_dirs_;
  MoveRecord record_;
};

// Each item on its own: a failure is recorded and the other items go on. The stages run over all items in
// turn, so that one sync covers every copy and the old paths switch over close together, before the first
// original is removed.
MoveResult move_items(const path& destination, const Checked& checked, std::uint64_t bytes, bool create_symlink) {
  const std::vector<Source>& kept = checked.kept;
  Mover mover(destination, create_symlink);
  std::vector<Item> items(kept.size());
  auto opened = mover.open_destination();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    Item& item = items[i];
    item.index = i;
    item.source = &kept[i];
    item.target = path_join(destination, kept[i].name);
    item.folder = is_existing_folder(path{kept[i].given});
    if (kept[i].moved_before) {
      item.state = Item::State::Moved;
      continue;
    }
    if (!opened) {
      item.error =
          "Could not move " + lossy_utf8(kept[i].given) + " to " + path_text(destination) + ": " + opened.error();
      continue;
    }
    mover.place_or_copy(item);
  }
  mover.sync_and_place(items);
  for (Item& item : items)
    if (item.state == Item::State::Placed) mover.prepare_switch(item);
  for (Item& item : items)
    if (item.state == Item::State::Prepared) mover.switch_over(item);
  mover.sync_checked(items);
  for (Item& item : items)
    if (item.state == Item::State::Switched) mover.remove_original(item);

  MoveResult result;
  std::vector<bool> moved(kept.size());
  for (const Item& item : items) {
    if (!result.error && item.error) result.error = item.error;
    if (item.state != Item::State::Moved) continue;
    moved[item.index] = true;
    result.movedTo.push_back(path_text(item.target));
    if (item.linked) result.symlinksCreated.push_back(lossy_utf8(item.source->given));
  }
  for (const auto& k : checked.kept_of) result.sourcesMoved.push_back(k && moved[*k]);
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

std::optional<std::string> move_problem(const path& destination, const std::vector<std::string>& sources,
                                        const std::vector<bool>& moved_before) {
  if (auto problem = check_destination(destination, sources)) return problem;
  auto checked = check_sources(destination, sources, moved_before);
  if (!checked) return checked.error();
  return std::nullopt;
}

MoveResult move_model_files(const path& destination, const std::vector<std::string>& sources, std::uint64_t bytes,
                            bool create_symlink, const std::vector<bool>& moved_before) {
  recover_interrupted_moves();
  if (auto problem = check_destination(destination, sources)) return failed(*problem);
  auto checked = check_sources(destination, sources, moved_before);
  if (!checked) return failed(checked.error());
  if (create_symlink && needs_probe(checked->kept) && !probe_link_support()) return failed(kLinkRefusedMessage);
  return move_items(destination, *checked, bytes, create_symlink);
}

}  // namespace tarnwell
