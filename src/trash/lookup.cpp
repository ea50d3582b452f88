#include "trash/lookup.h"

#include <string_view>
#include <vector>

#include "platform/folders.h"
#include "platform/text.h"

namespace tarnwell {

std::filesystem::path canonical_path_keep_leaf(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  bool rooted = !raw.empty() && raw.front() == '/';
  std::vector<std::string_view> comps;
  std::string_view rest(raw);
  bool first = true;
  while (!rest.empty() || first) {
    auto pos = rest.find('/');
    auto comp = rest.substr(0, pos);
    rest = pos == std::string_view::npos ? std::string_view() : rest.substr(pos + 1);
    // A leading "." of a relative path is a component of its own; later ones are not.
    bool keep = !comp.empty() && (comp != "." || (first && !rooted));
    if (keep) comps.push_back(comp);
    first = false;
  }
  if (comps.empty() || comps.back() == ".." || comps.back() == ".") return path;

  std::string parent = rooted ? "/" : "";
  for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
    if (!parent.empty() && parent.back() != '/') parent += '/';
    parent += comps[i];
  }
  std::string leaf(comps.back());
  if (parent.empty()) {
    // A bare name: its parent is the empty path, which has no canonical form.
    return leaf;
  }
  auto canonical = canonical_path(parent);
  return path_join(canonical ? *canonical : std::filesystem::path(parent), leaf);
}

std::string OriginalLocationKeys::key(const BinItem& item) {
  // Listed names are single components, so the folder alone decides the canonical part.
  auto [it, fresh] = folders_.try_emplace(item.originalFolder.native());
  if (fresh) it->second = canonical_path_keep_leaf(path_join(item.originalFolder, "x")).parent_path();
  return path_key(path_join(it->second, item.originalName));
}

std::expected<std::optional<BinItem>, std::string> find_bin_item(const std::string& original_path,
                                                                 const std::string& hint) {
  std::string key = path_key(canonical_path_keep_leaf(original_path));
  auto items = list_bin_items();
  if (!items) return std::unexpected(items.error());
  OriginalLocationKeys keys;
  std::optional<BinItem> latest;
  for (auto& item : *items) {
    if (keys.key(item) != key) continue;
    if (!hint.empty() && path_text(item.binPath) == hint) return std::move(item);
    if (!latest || item.deletedAt >= latest->deletedAt) latest = item;
  }
  return latest;
}

}  // namespace tarnwell
