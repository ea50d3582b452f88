#include "scanner/scan_run.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <unordered_map>

#include "platform/fs/changes.h"
#include "platform/fs/file_identity.h"
#include "platform/fs/file_io.h"
#include "platform/own_data/folders.h"
#include "platform/text/text.h"
#include "scanner/loose.h"

namespace tarnwell {
namespace {

// Runs the scanners on threads of their own, all started before any is joined. A scanner that throws
// contributes only the crash line at its place.
ScannerOutput run_scanner_threads(const std::vector<ScannerFn>& scanners) {
  struct Slot {
    std::optional<ScannerOutput> output;
    std::thread thread;
  };
  std::vector<Slot> slots(scanners.size());
  for (std::size_t i = 0; i < scanners.size(); ++i) {
    slots[i].thread = std::thread([&scanner = scanners[i], &slot = slots[i]] {
      try {
        slot.output = scanner();
      } catch (...) { slot.output.reset(); }
    });
  }
  ScannerOutput found;
  for (auto& slot : slots) {
    slot.thread.join();
    if (!slot.output) {
      found.errors.emplace_back(kScannerCrashLine);
      continue;
    }
    append_output(found, std::move(*slot.output));
  }
  return found;
}

std::unordered_set<std::string> claimed_paths(const std::vector<ModelEntry>& models) {
  std::unordered_set<std::string> claimed;
  for (const auto& m : models)
    for (const auto& p : m.allPaths) claimed.insert(p);
  return claimed;
}

struct FileKey {
  std::uint64_t device, inode;
  bool operator==(const FileKey&) const = default;
};
struct FileKeyHash {
  std::size_t operator()(const FileKey& k) const {
    return std::hash<std::uint64_t>{}(k.device * 0x9e3779b97f4a7c15ULL ^ k.inode);
  }
};

// Where a name lives with every link above it resolved: two spellings of one folder give the same place,
// two hard links to one file do not.
std::string name_location(const std::string& path) {
  const auto parts = split_parent_leaf(path);
  if (!parts) return path;
  auto parent = canonical_path(Path(parts->parent.empty() ? "." : parts->parent));
  if (!parent) return path;
  return path_join(*parent, parts->leaf).native();
}

// One file as the scan met it: the row that holds it and the places of the names of it that were reached.
struct FileOwner {
  std::size_t row;
  std::uint64_t links;
  bool is_row_file;                    // the row's primary path is this regular file
  std::vector<std::string> locations;  // filled when a second name turns up
};

}  // namespace

ScanResult run_scan(bool include_loose) { return run_scan_with(default_scanners(), include_loose); }

ScanResult run_scan_with(const std::vector<ScannerFn>& scanners, bool include_loose) {
  ScannerOutput found = run_scanner_threads(scanners);
  if (include_loose) append_output(found, scan_loose(claimed_paths(found.models)));
  ScanResult result{std::move(found.models), {}, std::move(found.errors)};
  keep_one_row_per_file(result.models);
  mark_moved_models(result.models);
  apply_id_suffixes(result.models);
  apply_partial_hashes(result.models);
  result.summary = compute_summary(result.models);
  return result;
}

void keep_one_row_per_file(std::vector<ModelEntry>& models) {
  std::unordered_map<FileKey, FileOwner, FileKeyHash> owners;
  std::vector<ModelEntry> kept;
  kept.reserve(models.size());
  for (auto& m : models) {
    const auto primary = name_identity(Path(m.primaryPath));
    if (!primary) {
      kept.push_back(std::move(m));
      continue;
    }
    const FileKey key{primary->device, primary->inode};
    if (auto it = owners.find(key); it != owners.end()) {
      // A folder has one name; met twice, it was reached by two spellings of one path.
      if (primary->kind != FileType::File) continue;
      FileOwner& owner = it->second;
      ModelEntry& row = kept[owner.row];
      if (owner.locations.empty())
        for (const auto& p : row.allPaths)
          if (const auto id = name_identity(Path(p)); id && FileKey{id->device, id->inode} == key)
            owner.locations.push_back(name_location(p));
      // Another name of the file (a hard link) joins the row, so removing the row takes every name.
      std::string location = name_location(m.primaryPath);
      if (std::ranges::find(owner.locations, location) == owner.locations.end()) {
        owner.locations.push_back(std::move(location));
        row.allPaths.push_back(std::move(m.primaryPath));
      }
      continue;
    }
    kept.push_back(std::move(m));
    const ModelEntry& row = kept.back();
    owners.emplace(key, FileOwner{kept.size() - 1, primary->links, primary->kind == FileType::File, {}});
    for (std::size_t i = 1; i < row.allPaths.size(); ++i)
      if (const auto id = name_identity(Path(row.allPaths[i])))
        owners.try_emplace(FileKey{id->device, id->inode}, FileOwner{kept.size() - 1, id->links, false, {}});
  }
  models = std::move(kept);
  // Removing a file frees nothing while it keeps a name the scan did not reach.
  for (const auto& [key, owner] : owners) {
    ModelEntry& row = models[owner.row];
    const std::size_t names = std::max<std::size_t>(1, owner.locations.size());
    // A row of several files (an Ollama tag) keeps its own count.
    if (!owner.is_row_file || owner.links <= names || row.allPaths.size() != names) continue;
    row.reclaimableBytes = 0;
  }
}

void mark_moved_models(std::vector<ModelEntry>& models) {
  for (auto& m : models) {
    const auto id = name_identity(Path(m.primaryPath));
    if (!id || id->kind != FileType::Link) continue;
    // Removing the link frees nothing: the data lives on where it leads.
    m.reclaimableBytes = 0;
    auto target = canonical_path(Path(m.primaryPath));
    m.description = std::string(kMovedToPrefix) +
                    (target ? path_text(*target) : read_link(Path(m.primaryPath)).value_or(m.primaryPath));
  }
}

void apply_id_suffixes(std::vector<ModelEntry>& models) {
  std::unordered_map<std::string, std::uint64_t> seen;
  for (auto& m : models) {
    auto& n = seen[m.id];
    if (n == 0) {
      n = 1;
      continue;
    }
    // Only base ids are counted: the suffixed id is not entered.
    std::string base = m.id;
    m.id = base + "~" + std::to_string(n);
    ++n;
  }
}

std::optional<std::string> partial_hash(const std::string& path) {
  auto start = read_file_start(Path(path), PARTIAL_HASH_BYTES, HASH_CHUNK_BYTES);
  if (!start) return std::nullopt;
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : *start) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(text);
}

void apply_partial_hashes(std::vector<ModelEntry>& models) {
  std::unordered_map<std::uint64_t, std::uint64_t> sizes;
  for (const auto& m : models)
    if (m.sizeBytes >= HASH_MIN_BYTES) ++sizes[m.sizeBytes];
  for (auto& m : models)
    if (m.sizeBytes >= HASH_MIN_BYTES && sizes[m.sizeBytes] >= 2) m.partialHash = partial_hash(m.primaryPath);
}

ScanSummary compute_summary(const std::vector<ModelEntry>& models) {
  ScanSummary s;
  for (const auto& m : models) {
    const std::uint64_t b = m.reclaimableBytes;
    switch (m.source) {
      case ModelSource::Ollama: s.ollamaBytes += b; break;
      case ModelSource::LmStudio: s.lmStudioBytes += b; break;
      case ModelSource::HuggingFace: s.huggingFaceBytes += b; break;
      case ModelSource::Loose: s.looseBytes += b; break;
      case ModelSource::Whisper: s.whisperBytes += b; break;
      case ModelSource::ComfyUi: s.comfyUiBytes += b; break;
      case ModelSource::CodingCache: s.codingCacheBytes += b; break;
      case ModelSource::Custom: s.customBytes += b; break;
    }
    s.totalBytes += b;
  }
  return s;
}

Json scan_all(bool include_loose) { return to_json(run_scan(include_loose)); }

Json get_disk_usage() { return to_json(run_scan(false).summary); }

}  // namespace tarnwell
