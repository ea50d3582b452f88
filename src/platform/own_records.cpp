#include "platform/own_records.h"

#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/trash.h"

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

// Each record folder twice: as the entry at its path (a link there counts as the folder) and where it leads.
std::vector<fs::path> record_folders(const fs::path& near) {
  std::vector<fs::path> named = trash_folders(near);
  if (auto data = data_dir()) named.push_back(*data);
  std::vector<fs::path> out;
  for (const fs::path& folder : named) {
    out.push_back(keep_leaf_form(folder));
    if (auto canonical = canonical_path(folder)) out.push_back(std::move(*canonical));
  }
  return out;
}

}  // namespace

bool holds_own_records(const fs::path& path) {
  const fs::path at = keep_leaf_form(path);
  if (within(fs::path("/"), at)) return true;
  if (auto home = profile_folder()) {
    if (within(keep_leaf_form(*home), at)) return true;
    if (auto canonical = canonical_path(*home); canonical && within(*canonical, at)) return true;
  }
  for (const fs::path& folder : record_folders(at.parent_path())) {
    if (within(at, folder) || within(folder, at)) return true;
  }
  return false;
}

bool inside_own_records(const fs::path& folder) {
  const fs::path at = keep_leaf_form(folder);
  for (const fs::path& records : record_folders(at.parent_path())) {
    if (within(at, records)) return true;
  }
  return false;
}

}  // namespace tarnwell
