#include "move_external/engine.h"

#include <mutex>
#include <unordered_set>

#include "platform/folders.h"
#include "platform/links.h"
#include "platform/text.h"

namespace tarnwell {
namespace {

using std::filesystem::path;

bool is_existing_folder(const path& p) {
  auto kind = node_kind(p, true);
  return kind && *kind == FileType::Dir;
}

// Components on '/', with repeated separators and non-leading "." dropped; a leading "/" is a component.
std::vector<std::string_view> components(std::string_view s) {
  std::vector<std::string_view> out;
  if (!s.empty() && s.front() == '/') out.push_back("/");
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view c = s.substr(i, j - i);
    if (!c.empty() && !(c == "." && !out.empty())) out.push_back(c);
    i = j + 1;
  }
  return out;
}

// The last component; none when the path ends in a root, "." alone or "..".
std::optional<std::string> file_name_of(std::string_view s) {
  auto parts = components(s);
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

bool is_same_or_below(const path& inner, const path& outer) {
  auto in = components(inner.native());
  auto out = components(outer.native());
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

// copy_dir_recursive, also telling whether it made the target folder: only then is there anything of ours
// to remove after a failure.
std::expected<void, std::string> copy_tree(const path& source, const path& target, bool& created_root) {
  created_root = false;
  if (auto made = make_dir_like(target, source); !made) return made;
  created_root = true;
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
      bool created = false;
      if (auto copied = copy_tree(from, to, created); !copied) return copied;
    } else if (auto copied = tarnwell::copy_file(from, to); !copied) {
      return std::unexpected(copied.error());
    }
  }
  return {};
}

std::expected<void, std::string> move_folder(const path& source, const path& target) {
  if (rename_no_replace(source, target)) return {};
  bool created = false;
  if (auto copied = copy_tree(source, target, created); !copied) {
    if (created) (void)remove_tree(target);
    return copied;
  }
  return remove_tree(source);
}

std::expected<void, std::string> move_file(const path& source, const path& target) {
  if (hard_link(source, target)) return remove_file(source);
  if (auto copied = tarnwell::copy_file(source, target); !copied) return std::unexpected(copied.error());
  return remove_file(source);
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
  bool created = false;
  return copy_tree(source, target, created);
}

MoveResult move_model_files(const path& destination, const std::vector<std::string>& sources, std::uint64_t bytes,
                            bool create_symlink) {
  // Destination.
  if (!is_existing_folder(destination)) return failed("Destination must be an existing folder");
  if (sources.empty()) return failed("No existing model files were found to move");

  // Source checks: the first problem ends the call before anything moves.
  std::unordered_set<std::string> seen_canonical;
  std::unordered_set<std::string> seen_names;
  std::vector<std::string> kept;
  for (const std::string& source : sources) {
    path p{source};
    if (!node_kind(p, true)) continue;
    auto own = node_kind(p, false);
    if (!own) return failed("Cannot inspect " + lossy_utf8(source) + ": " + own.error());
    if (*own == FileType::Link) return failed("Refusing to move symlink " + lossy_utf8(source));
    auto canonical = canonical_path(p);
    if (!canonical) return failed("Cannot access " + lossy_utf8(source) + ": " + canonical.error());
    if (!seen_canonical.insert(path_key(*canonical)).second) continue;
    auto name = file_name_of(source);
    if (!name) return failed("Source has no filename: " + lossy_utf8(source));
    if (!seen_names.insert(name_key(*name)).second)
      return failed("Destination would contain multiple items named " + lossy_utf8(*name));
    path target = path_join(destination, *name);
    if (path_exists(target)) return failed("Destination already exists: " + path_text(target));
    if (paths_equal(*canonical, destination)) return failed("Source and destination cannot be the same folder");
    if (*own == FileType::Dir && is_same_or_below(destination, *canonical))
      return failed("Destination cannot be inside source folder " + path_text(*canonical));
    kept.push_back(source);
  }
  if (kept.empty()) return failed("No existing model files were found to move");

  // Link probe: only file links need it.
  if (create_symlink) {
    bool any_file = false;
    for (const std::string& source : kept) any_file = any_file || !is_existing_folder(path{source});
    if (any_file && !probe_link_support()) return failed(LINK_REFUSED_MESSAGE);
  }

  // Moves: one failed item does not stop the others; only the first message is kept.
  MoveResult result;
  auto record = [&](std::string message) {
    if (!result.error) result.error = std::move(message);
  };
  for (const std::string& source : kept) {
    path p{source};
    path target = path_join(destination, *file_name_of(source));
    auto moved = is_existing_folder(p) ? move_folder(p, target) : move_file(p, target);
    if (!moved) {
      record("Could not move " + lossy_utf8(source) + " to " + path_text(destination) + ": " + moved.error());
      continue;
    }
    result.movedTo.push_back(path_text(target));
    if (!create_symlink) continue;
    // A folder's link holds the absolute folder, as a junction would; a file's link holds the target as made.
    std::string link_text = target.native();
    if (is_existing_folder(target)) {
      std::error_code ec;
      path full = std::filesystem::absolute(target, ec);
      if (!ec) link_text = full.native();
    }
    if (auto linked = make_symlink(link_text, p); !linked) {
      record("Moved OK but symlink failed at " + lossy_utf8(source) + ": " + linked.error());
      continue;
    }
    result.symlinksCreated.push_back(lossy_utf8(source));
  }
  result.success = !result.movedTo.empty() && !result.error;
  result.freedBytes = result.movedTo.empty() ? 0 : bytes;
  return result;
}

}  // namespace tarnwell
