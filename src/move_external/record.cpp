#include "move_external/record.h"

#include <fcntl.h>

#include <cerrno>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "move_external/proof.h"
#include "platform/fs/changes.h"
#include "platform/fs/dir.h"
#include "platform/fs/error.h"
#include "platform/fs/paths.h"
#include "platform/fs/unique_fd.h"
#include "platform/own_data/data_lock.h"
#include "platform/own_data/folders.h"
#include "platform/system/busy_paths.h"
#include "platform/system/process.h"
#include "platform/text/percent_encoding.h"
#include "platform/text/text.h"
#include "scanner/model.h"

namespace tarnwell {
namespace {

constexpr const char* kFolder = "moves";
constexpr std::string_view kStem = "move-";

constexpr std::pair<MoveEntry::Stage, const char*> kStages[] = {
    {MoveEntry::Stage::Copying, "copying"},     {MoveEntry::Stage::Copied, "copied"},
    {MoveEntry::Stage::Switching, "switching"}, {MoveEntry::Stage::Checked, "checked"},
    {MoveEntry::Stage::Renaming, "renaming"},
};

std::optional<std::filesystem::path> records_folder() {
  auto data = data_dir();
  if (!data) return std::nullopt;
  return path_join(*data, kFolder);
}

// Paths are bytes, JSON strings are UTF-8: names travel percent-encoded.
Json to_json(const FileIdentity& id) { return Json::array({id.device, id.inode, static_cast<int>(id.kind)}); }

std::string line_of(std::size_t item, const MoveEntry& e) {
  Json j = Json::object();
  j["item"] = item;
  for (const auto& [stage, name] : kStages)
    if (stage == e.stage) j["stage"] = name;
  j["destination"] = percent_encode_path(e.destination);
  j["temp"] = percent_encode_path(e.temp);
  j["name"] = percent_encode_path(e.name);
  j["sourceFolder"] = percent_encode_path(e.source_folder);
  j["aside"] = percent_encode_path(e.aside);
  j["spare"] = percent_encode_path(e.spare);
  j["linkText"] = percent_encode_path(e.link_text);
  j["token"] = e.token;
  j["tempId"] = to_json(e.temp_id);
  j["copyId"] = to_json(e.copy_id);
  j["originalId"] = to_json(e.original_id);
  j["linkId"] = to_json(e.link_id);
  return dump_compact(j) + "\n";
}

std::optional<std::string> text_at(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return percent_decode(it->get<std::string>());
}

std::optional<FileIdentity> identity_at_key(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_array() || it->size() != 3) return std::nullopt;
  const Json &device = (*it)[0], &inode = (*it)[1], &kind = (*it)[2];
  if (!device.is_number_unsigned() || !inode.is_number_unsigned() || !kind.is_number_unsigned() ||
      kind.get<std::uint64_t>() > static_cast<std::uint64_t>(FileType::Other))
    return std::nullopt;
  return FileIdentity{device.get<std::uint64_t>(), inode.get<std::uint64_t>(), static_cast<FileType>(kind.get<int>())};
}

std::optional<std::pair<std::size_t, MoveEntry>> parse_line(std::string_view line) {
  Json j = Json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto item = j.find("item");
  auto stage = j.find("stage");
  if (item == j.end() || !item->is_number_unsigned() || stage == j.end() || !stage->is_string()) return std::nullopt;
  MoveEntry e;
  bool known_stage = false;
  for (const auto& [value, name] : kStages)
    if (stage->get<std::string>() == name) {
      e.stage = value;
      known_stage = true;
    }
  auto destination = text_at(j, "destination"), temp = text_at(j, "temp"), name = text_at(j, "name"),
       source_folder = text_at(j, "sourceFolder"), aside = text_at(j, "aside"), spare = text_at(j, "spare"),
       link_text = text_at(j, "linkText");
  auto temp_id = identity_at_key(j, "tempId"), copy_id = identity_at_key(j, "copyId"),
       original_id = identity_at_key(j, "originalId"), link_id = identity_at_key(j, "linkId");
  if (!known_stage || !destination || !temp || !name || !source_folder || !aside || !spare || !link_text || !temp_id ||
      !copy_id || !original_id || !link_id)
    return std::nullopt;
  e.destination = std::move(*destination);
  e.temp = std::move(*temp);
  e.name = std::move(*name);
  e.source_folder = std::move(*source_folder);
  e.aside = std::move(*aside);
  e.spare = std::move(*spare);
  e.link_text = std::move(*link_text);
  // Records written before tokens existed have none: their temporaries are proven by numbers alone.
  if (auto token = j.find("token"); token != j.end() && token->is_string()) e.token = token->get<std::string>();
  e.temp_id = *temp_id;
  e.copy_id = *copy_id;
  e.original_id = *original_id;
  e.link_id = *link_id;
  return std::pair{item->get<std::size_t>(), std::move(e)};
}

// The last state of each item. A line cut short by a kill is no JSON and reads as never written.
std::vector<MoveEntry> parse_record(std::string_view text) {
  std::map<std::size_t, MoveEntry> items;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;
    if (auto parsed = parse_line(text.substr(0, end))) items[parsed->first] = std::move(parsed->second);
    text.remove_prefix(end + 1);
  }
  std::vector<MoveEntry> out;
  for (auto& [item, entry] : items) out.push_back(std::move(entry));
  return out;
}

// ---- Acting on an entry ------------------------------------------------------------------------------------

// The link this call made, also by what it holds.
bool holds_link(int dir, const MoveEntry& e) {
  if (!holds(dir, e.name, e.link_id)) return false;
  auto text = read_link_at(dir, e.name);
  return text && *text == e.link_text;
}

void remove_if_holds(int dir, const std::string& name, const FileIdentity& id) {
  if (holds(dir, name, id)) (void)remove_tree_at(dir, name);
}

// The destination is often a drive that was unplugged since, or exFAT, whose numbers change even without that:
// there, what the move made is proven by its marker or by its content, never by a number alone.
bool owns_temp(int dest, const MoveEntry& e) {
  return holds_marker(dest, e.temp, e.name, e.token) || (keeps_inode_numbers(dest) && holds(dest, e.temp, e.temp_id));
}
// The copy under its final name, against the original at `original` in the source folder.
bool owns_copy(int dest, int src, const std::string& original, const MoveEntry& e, bool original_partly_removed) {
  if (keeps_inode_numbers(dest) && holds(dest, e.name, e.copy_id)) return true;
  return same_content(dest, e.name, src, original, original_partly_removed);
}
void remove_temp(int dest, const MoveEntry& e) {
  if (owns_temp(dest, e)) (void)remove_tree_at(dest, e.temp);
}

// Where the copy of an entry is: under its final name once placed, else in its temporary folder.
struct CopyAt {
  UniqueFd temp;  // open when the copy is still in the temporary folder
  int dir = -1;
};
CopyAt copy_of(int dest, const MoveEntry& e) {
  CopyAt at;
  if (identity_at(dest, e.name) || !owns_temp(dest, e)) {
    at.dir = dest;
    return at;
  }
  if (auto temp = open_folder(dest, e.temp)) {
    at.temp = std::move(*temp);
    at.dir = at.temp.get();
  }
  return at;
}

// The source may be on a drive that came back too, so the original is found by its numbers where they hold,
// else by its content equal to the copy (with `partly_removed`, what is left of it).
bool is_original(int src, const std::string& name, const MoveEntry& e, int copy_dir, bool partly_removed) {
  if (keeps_inode_numbers(src) && holds(src, name, e.original_id)) return true;
  return copy_dir >= 0 && same_content(copy_dir, e.name, src, name, partly_removed);
}

// The original back at its old path, from wherever the entry's stage may have left it. False when it is not
// found, or the old path holds anything but the original or the recorded link: then nothing was changed.
bool put_original_back(int src, const MoveEntry& e, int copy_dir) {
  if (is_original(src, e.name, e, copy_dir, false)) return true;
  const std::string* at = nullptr;
  if (is_original(src, e.aside, e, copy_dir, false)) at = &e.aside;
  else if (is_original(src, e.spare, e, copy_dir, false)) at = &e.spare;
  if (!at) return false;
  if (holds_link(src, e)) {
    if (at == &e.aside) {
      auto swapped = exchange(src, e.name.c_str(), src, e.aside.c_str());
      if (swapped) return true;
      if (swapped.error() != EINVAL && swapped.error() != ENOSYS) return false;
    }
    // Without an exchange the link goes first: it holds no data, and the original is recorded where it is.
    if (!remove_tree_at(src, e.name)) return false;
  }
  return rename_no_replace(src, at->c_str(), src, e.name.c_str()).has_value();
}

// Each way of settling an entry answers false when a folder it needs cannot be opened (a drive not mounted, say):
// the record is then kept for a later start instead of being dropped with its temporaries.
bool put_back(const MoveEntry& e) {
  auto dest = open_folder(AT_FDCWD, e.destination);
  if (!dest) return false;
  if (e.stage != MoveEntry::Stage::Copying) {
    // The copy may be all there is of the data: it goes only once the original is whole at its old path.
    auto src = open_folder(AT_FDCWD, e.source_folder);
    if (!src) return false;
    const CopyAt copy = copy_of(dest->get(), e);
    if (e.stage == MoveEntry::Stage::Copied ? !is_original(src->get(), e.name, e, copy.dir, false)
                                            : !put_original_back(src->get(), e, copy.dir))
      return true;
    remove_if_holds(src->get(), e.aside, e.link_id);
    if (owns_copy(dest->get(), src->get(), e.name, e, false)) (void)remove_tree_at(dest->get(), e.name);
  }
  remove_temp(dest->get(), e);
  return true;
}

// The original goes only while the old path still leads to the recorded copy in the destination; otherwise
// nothing is touched.
bool complete(const MoveEntry& e) {
  auto src = open_folder(AT_FDCWD, e.source_folder);
  auto dest = open_folder(AT_FDCWD, e.destination);
  if (!src || !dest) return false;
  if (!is_original(src->get(), e.aside, e, dest->get(), true)) return true;
  // The old path must lead to the copy, and the copy hold all that is left of the original (its removal may
  // have begun).
  if (e.link_id.known()) {
    auto reached = canonical_path(path_join(e.source_folder, e.name));
    auto copy = canonical_path(path_join(e.destination, e.name));
    if (!reached || !copy || !paths_equal(*reached, *copy)) return true;
  } else if (identity_at(src->get(), e.name)) {
    return true;  // no link was made (none asked for, or the drive holds none): the old path stays empty
  }
  if (!owns_copy(dest->get(), src->get(), e.aside, e, true)) return true;
  if (!remove_tree_at(src->get(), e.aside)) return true;
  remove_temp(dest->get(), e);
  return true;
}

// A rename on one file system: when the item is in the destination and its old path is empty, the link is
// made, and kept only while it leads to the item; otherwise the item is renamed back. An item still at its old
// path, or whose old path holds anything, is left as it is.
bool settle_rename(const MoveEntry& e) {
  auto src = open_folder(AT_FDCWD, e.source_folder);
  auto dest = open_folder(AT_FDCWD, e.destination);
  if (!src || !dest) return false;
  if (!holds(dest->get(), e.name, e.original_id) || identity_at(src->get(), e.name)) return true;
  if (!e.link_text.empty() && make_symlink_at(e.link_text, src->get(), e.name)) {
    auto reached = canonical_path(path_join(e.source_folder, e.name));
    if (reached && holds(AT_FDCWD, reached->native(), e.original_id)) return true;
    auto link = identity_at(src->get(), e.name);
    if (!link || link->kind != FileType::Link) return true;
    if (auto text = read_link_at(src->get(), e.name); !text || *text != e.link_text) return true;
    if (!remove_tree_at(src->get(), e.name)) return true;
  } else if (e.link_text.empty()) {
    return true;  // no link was asked for: the rename is the whole move
  }
  (void)rename_no_replace(dest->get(), e.name.c_str(), src->get(), e.name.c_str());
  return true;
}

void recover(RecordFile& record) {
  auto text = record.read_all();
  if (!text) return;
  std::vector<MoveEntry> entries = parse_record(*text);
  // A move of this process on the same paths settles them itself.
  std::vector<std::filesystem::path> old_paths;
  for (const MoveEntry& e : entries) old_paths.push_back(path_join(e.source_folder, e.name));
  auto claim = busy_paths().claim(old_paths);
  if (!claim) return;
  // A checked original may be partly removed already: it is never put back.
  bool reached = true;
  for (const MoveEntry& e : entries) {
    if (e.stage == MoveEntry::Stage::Checked) reached &= complete(e);
    else if (e.stage == MoveEntry::Stage::Renaming) reached &= settle_rename(e);
    else reached &= put_back(e);
  }
  if (reached) record.remove();
}

}  // namespace

bool holds(int dir, const std::string& name, const FileIdentity& id) {
  if (name.empty() || !id.known()) return false;
  auto now = identity_at(dir, name);
  return now && same_file(identity(*now), id);
}

std::expected<void, std::string> MoveRecord::note(std::size_t item, const MoveEntry& entry) {
  if (!file_.held()) {
    auto folder = records_folder();
    if (!folder) return std::unexpected(std::string("Cannot find home folder"));
    auto lock = lock_data_dir(true);
    if (!lock) return std::unexpected(lock.error());
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    auto created = RecordFile::create(*folder, std::string(kStem) + std::to_string(process_id()));
    if (!created) return std::unexpected(created.error());
    file_ = std::move(*created);
  }
  return file_.append(line_of(item, entry));
}

std::expected<void, std::string> MoveRecord::sync() {
  if (!file_.held()) return {};
  return file_.sync();
}

void recover_interrupted_moves() {
  auto folder = records_folder();
  if (!folder) return;
  std::vector<RecordFile> taken;
  {
    // Records are created and locked under the data lock, so none is taken between the two.
    auto lock = lock_data_dir(false);
    if (!lock || !lock->held()) return;
    for (const auto& file : record_files_in(*folder)) {
      if (!file.filename().native().starts_with(kStem)) continue;
      if (auto record = RecordFile::take_over(file)) taken.push_back(std::move(*record));
    }
  }
  for (RecordFile& record : taken) recover(record);
}

}  // namespace tarnwell
