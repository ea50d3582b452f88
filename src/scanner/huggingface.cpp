// The Hugging Face hub cache: one entry per models--<org>--<name> folder, sized by its blobs alone
// (snapshots hold only links into blobs).
#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/fs/dir.h"
#include "platform/fs/walk.h"
#include "platform/own_data/folders.h"
#include "platform/system/workers.h"
#include "platform/text/text.h"
#include "scanner/scanners.h"

namespace tarnwell {
namespace {

constexpr std::string_view kModelPrefix = "models--";

std::optional<Path> cache_root() {
  if (auto hub = existing_env_path("HF_HUB_CACHE")) return hub;
  // HF_HOME decides even when its hub folder is missing: the user pointed the cache there.
  if (auto home = existing_env_path("HF_HOME")) return path_join(*home, "hub");
  if (auto profile = profile_folder()) return path_join(path_join(path_join(*profile, ".cache"), "huggingface"), "hub");
  return std::nullopt;
}

// models--org--name -> org/name; only the first "--" after the prefix becomes the slash.
std::string display_name(std::string_view folder) {
  std::string_view rest = folder.substr(kModelPrefix.size());
  const std::size_t dash = rest.find("--");
  if (dash == std::string_view::npos) return std::string(rest);
  return std::string(rest.substr(0, dash)) + "/" + std::string(rest.substr(dash + 2));
}

// The blobs of each model folder, summed on a few threads: only the sums matter, not the order of the
// walk, and a cache often holds hundreds of repositories.
std::vector<TreeTotals> sum_blobs(const std::vector<Path>& folders) {
  std::vector<TreeTotals> totals(folders.size());
  std::atomic<std::size_t> next{0};
  run_on_workers(folders.size(), [&](unsigned) {
    for (std::size_t i; (i = next.fetch_add(1)) < folders.size();) totals[i] = sum_tree(path_join(folders[i], "blobs"));
  });
  return totals;
}

}  // namespace

ScannerOutput scan_huggingface() {
  ScannerOutput out;
  const auto root = cache_root();
  if (!root || !path_exists(*root)) return out;

  auto items = list_dir(*root);
  if (!items) {
    out.errors.push_back("Cannot read Hugging Face cache: " + items.error());
    return out;
  }
  std::vector<std::string> names;
  std::vector<Path> folders;
  for (const DirItem& item : *items) {
    std::string name = lossy_utf8(item.name);
    if (!name.starts_with(kModelPrefix)) continue;
    const Path folder = path_join(*root, item.name);
    // A link to a model folder counts.
    if (item.kind != FileType::Dir && (item.kind != FileType::Link || !leads_to_folder(folder))) continue;
    folders.push_back(folder);
    names.push_back(std::move(name));
  }
  const std::vector<TreeTotals> blobs = sum_blobs(folders);
  for (std::size_t i = 0; i < folders.size(); ++i)
    out.models.push_back(new_model_entry("hf-" + names[i], display_name(names[i]), ModelSource::HuggingFace,
                                         blobs[i].bytes, path_text(folders[i]), blobs[i].newest, std::nullopt,
                                         std::nullopt));
  return out;
}

}  // namespace tarnwell
