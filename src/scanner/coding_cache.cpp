#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/dir.h"
#include "platform/fs/walk.h"
#include "platform/own_data/folders.h"
#include "platform/system/workers.h"
#include "platform/text/text.h"
#include "scanner/model.h"
#include "scanner/scanners.h"

namespace tarnwell {
namespace {

constexpr std::uint64_t MIN_CACHE_BYTES = 100'000;

enum class KnownFolderBase { Home, RoamingAppData, LocalAppData };

struct CodingCacheLocation {
  std::string_view relative_path;
  std::string_view tool;
  std::string_view label;
  std::string_view description;
  KnownFolderBase base;
  bool per_subfolder;
};

constexpr std::string_view kCursorAppCacheText =
    "Cursor application cache (downloaded assets, GPU cache). Safe to delete.";

constexpr std::array<CodingCacheLocation, 8> kCodingCacheLocations = {{
    {".cursor/chat", "Cursor", "Chat History",
     "AI conversation history from Cursor IDE. Safe to delete — only removes past chats.", KnownFolderBase::Home,
     false},
    {"Cursor/User/workspaceStorage", "Cursor", "Workspace Index",
     "Per-project code embeddings and AI context built by Cursor. Rebuilds automatically when you reopen the "
     "project.",
     KnownFolderBase::RoamingAppData, true},
    {"Cursor/Cache", "Cursor", "App Cache", kCursorAppCacheText, KnownFolderBase::RoamingAppData, false},
    {"Cursor/CachedData", "Cursor", "Code Cache", kCursorAppCacheText, KnownFolderBase::RoamingAppData, false},
    {".claude/projects", "Claude Code", "Project Memory",
     "Per-project memory and conversation summaries saved by Claude Code. Deleting removes AI context for those "
     "projects.",
     KnownFolderBase::Home, true},
    {".continue", "Continue.dev", "Model Cache",
     "Continue.dev assistant cache including downloaded model data and conversation history.", KnownFolderBase::Home,
     false},
    {".codeium", "Windsurf / Codeium", "AI Cache",
     "Windsurf / Codeium AI assistant cache including completions and local index.", KnownFolderBase::Home, false},
    {"github-copilot", "GitHub Copilot", "Config Cache", "GitHub Copilot configuration and local cache.",
     KnownFolderBase::LocalAppData, false},
}};

std::optional<Path> base_folder(KnownFolderBase base) {
  // Both application-data folders are the config folder on this system.
  return base == KnownFolderBase::Home ? profile_folder() : config_folder();
}

std::string slug(std::string_view text) {
  std::string lower = unicode_lower(text);
  std::erase(lower, ' ');
  return lower;
}

void add_totals(std::string_view description, std::vector<ModelEntry>& models, std::string id, std::string name,
                const Path& folder, const TreeTotals& totals) {
  if (totals.bytes < MIN_CACHE_BYTES) return;
  models.push_back(new_model_entry(std::move(id), std::move(name), ModelSource::CodingCache, totals.bytes,
                                   path_text(folder), totals.newest, std::nullopt, std::string(description)));
}

void add_cache_entry(std::string_view description, std::vector<ModelEntry>& models, std::string id, std::string name,
                     const Path& folder) {
  add_totals(description, models, std::move(id), std::move(name), folder, sum_tree(folder));
}

// Sums the folders, keeping their order. A workspace store holds hundreds of small project folders: summed one
// after another (each spread over threads) they leave most cores idle, so many folders are summed side by side.
std::vector<TreeTotals> sum_trees(const std::vector<Path>& folders) {
  std::vector<TreeTotals> totals(folders.size());
  if (folders.size() < worker_count()) {
    for (std::size_t i = 0; i < folders.size(); ++i) totals[i] = sum_tree(folders[i]);
    return totals;
  }
  std::atomic<std::size_t> next{0};
  run_on_workers(folders.size(), [&](unsigned) {
    for (std::size_t i; (i = next.fetch_add(1)) < folders.size();) totals[i] = sum_tree(folders[i], 1);
  });
  return totals;
}

// A child counts when it is a folder or a link to one.
bool is_folder(const WalkEntry& e) {
  if (e.type() == FileType::Dir) return true;
  if (e.type() != FileType::Link) return false;
  return leads_to_folder(e.path());
}

void add_per_subfolder(const CodingCacheLocation& row, const Path& folder, std::vector<ModelEntry>& models) {
  const std::string prefix = std::string(row.tool) + " — " + std::string(row.label);
  const std::string id_prefix = "cache-" + slug(row.tool) + "-";
  std::vector<Path> children;
  std::vector<std::string> names;
  walk(folder, {.min_depth = 1, .max_depth = 1}, [&](const WalkEntry& e) {
    if (e.depth() != 1 || !is_folder(e)) return WalkAction::SkipDir;
    std::string child = lossy_utf8(e.name());
    if (!child.starts_with('.')) {
      children.emplace_back(e.path());
      names.push_back(std::move(child));
    }
    return WalkAction::SkipDir;
  });
  const std::vector<TreeTotals> totals = sum_trees(children);
  for (std::size_t i = 0; i < children.size(); ++i) {
    const std::string& child = names[i];
    std::string name = child.size() == 32 || child.size() == 36
                           ? prefix + " (" + std::string(first_characters(child, 8)) + "…)"
                           : prefix + " · " + child;
    add_totals(row.description, models, id_prefix + child, std::move(name), children[i], totals[i]);
  }
}

}  // namespace

ScannerOutput scan_coding_caches() {
  ScannerOutput out;
  for (const auto& row : kCodingCacheLocations) {
    auto base = base_folder(row.base);
    if (!base) continue;
    Path folder = *base;
    for (std::size_t pos = 0; pos <= row.relative_path.size();) {
      const std::size_t slash = row.relative_path.find('/', pos);
      const std::size_t end = slash == std::string_view::npos ? row.relative_path.size() : slash;
      folder = path_join(folder, row.relative_path.substr(pos, end - pos));
      pos = end + 1;
    }
    if (!path_exists(folder)) continue;
    if (row.per_subfolder) {
      add_per_subfolder(row, folder, out.models);
    } else {
      add_cache_entry(row.description, out.models, "cache-" + slug(row.tool) + "-" + slug(row.label),
                      std::string(row.tool) + " — " + std::string(row.label), folder);
    }
  }
  return out;
}

}  // namespace tarnwell
