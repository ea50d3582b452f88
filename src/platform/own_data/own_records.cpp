#include "platform/own_data/own_records.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/freedesktop/freedesktop_trash.h"
#include "platform/own_data/folders.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

// The path with its folder part in canonical form as far as that exists (the rest kept as written), and its last
// component as written: the entry a rename of that path would act on.
fs::path keep_leaf_form(const fs::path& path) {
  auto split = split_parent_leaf(path.native());
  if (!split) {
    // A ".." leaf names the folder it resolves to, not an entry of its own.
    auto canonical = canonical_path(path);
    return canonical ? std::move(*canonical) : path;
  }
  if (split->parent.empty()) return path;
  fs::path folder = split->parent;
  std::vector<std::string> missing;
  while (true) {
    if (auto canonical = canonical_path(folder)) {
      folder = std::move(*canonical);
      break;
    }
    auto up = split_parent_leaf(folder.native());
    if (!up || up->parent.empty()) break;
    missing.push_back(std::move(up->leaf));
    folder = up->parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) folder = path_join(folder, *it);
  return path_join(folder, split->leaf);
}

// Whether `inner` is `outer` or lies below it, compared by components.
bool within(const fs::path& inner, const fs::path& outer) {
  auto in = path_components(inner.native()), out = path_components(outer.native());
  if (out.size() > in.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (in[i] != out[i]) return false;
  }
  return true;
}

// As the entry at its path (a link there counts as the folder) and where it leads.
void add_both_forms(std::vector<fs::path>& out, const fs::path& folder) {
  out.push_back(keep_leaf_form(folder));
  if (auto canonical = canonical_path(folder)) out.push_back(std::move(*canonical));
}

}  // namespace

OwnRecords::OwnRecords() {
  for (const fs::path& folder : trash_folders()) add_both_forms(records_, folder);
  if (auto data = data_dir()) add_both_forms(records_, *data);
  if (auto home = profile_folder()) add_both_forms(homes_, *home);
}

bool OwnRecords::holds(const fs::path& path) const {
  const fs::path at = keep_leaf_form(path);
  auto meets = [&](const fs::path& records) { return within(at, records) || within(records, at); };
  if (within(fs::path("/"), at)) return true;
  for (const fs::path& home : homes_) {
    if (within(home, at)) return true;
  }
  if (std::any_of(records_.begin(), records_.end(), meets)) return true;
  std::vector<fs::path> topdir;
  for (const fs::path& folder : topdir_trash_folders(at.parent_path())) add_both_forms(topdir, folder);
  return std::any_of(topdir.begin(), topdir.end(), meets);
}

bool OwnRecords::inside(const fs::path& folder) const {
  const fs::path at = keep_leaf_form(folder);
  auto in = [&](const fs::path& records) { return within(at, records); };
  if (std::any_of(records_.begin(), records_.end(), in)) return true;
  std::vector<fs::path> topdir;
  for (const fs::path& f : topdir_trash_folders(at.parent_path())) add_both_forms(topdir, f);
  return std::any_of(topdir.begin(), topdir.end(), in);
}

bool holds_own_records(const fs::path& path) { return OwnRecords().holds(path); }
bool inside_own_records(const fs::path& folder) { return OwnRecords().inside(folder); }

}  // namespace tarnwell
