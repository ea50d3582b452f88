// The Ollama store: one manifest per tag, content-addressed blobs that tags may share.
#include "scanner/ollama.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs/file_identity.h"
#include "platform/fs/file_io.h"
#include "platform/fs/walk.h"
#include "platform/own_data/folders.h"
#include "platform/system/tcp_probe.h"
#include "platform/text/text.h"
#include "scanner/ollama_manifest.h"
#include "scanner/scanners.h"

namespace tarnwell {
namespace {

constexpr const char* kOllamaProbeHost = "127.0.0.1";
constexpr std::uint16_t kOllamaProbePort = 11434;
constexpr std::chrono::milliseconds OLLAMA_PROBE_TIMEOUT{200};

constexpr std::string_view kSystemWideText = "System-wide Ollama install \u2014 may need `sudo ollama rm` instead";
constexpr std::string_view kOrphanText = "Not referenced by any Ollama model \u2014 safe to remove";
constexpr std::string_view kUnsureOrphanText =
    "May belong to an Ollama model whose manifest could not be read \u2014 check before removing";
constexpr std::string_view kUnsureSharesText =
    "May share layers with an Ollama model whose manifest could not be read \u2014 check before removing";
constexpr std::string_view kUnsureSharesSuffix = "; may share more with a manifest that could not be read";

struct OllamaManifestRecord {
  std::string raw_path;  // bytes, for file system queries
  std::string path;      // as text
  std::string name;
  std::vector<OllamaLayer> layers;  // config first, then the layers in file order
  std::int64_t mtime = 0;
};

std::string colons_to_dashes(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == ':') c = '-';
  return out;
}

// The file name under which the store keeps a digest's data.
std::string blob_name(std::string_view digest) { return colons_to_dashes(digest); }

// A digest comes from a file anyone may write: only a plain file name may be joined to the blobs folder,
// so a name like "../../x" can never put a path outside the store into a model's paths.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

bool is_system_wide_ollama_root(const Path& root) {
  const auto parts = path_components(root.native());
  if (parts.size() < 4 || parts[0] != "/" || parts[3] != "ollama") return false;
  return (parts[1] == "usr" && parts[2] == "share") || (parts[1] == "var" && parts[2] == "lib");
}

namespace {

// model:tag from .../manifests/registry/namespace/model/tag.
std::string manifest_name(std::string_view path) {
  const std::size_t last = path.rfind('/');
  const std::string_view tag = path.substr(last + 1);
  const std::string_view dir = path.substr(0, last);
  const std::size_t prev = dir.rfind('/');
  const std::string_view model = prev == std::string_view::npos ? dir : dir.substr(prev + 1);
  return lossy_utf8(model) + ":" + lossy_utf8(tag);
}

// The name whole up to 16 bytes, else its first and last 8 bytes around an ellipsis, never splitting a
// character (the cut moves inward to the nearest boundary).
std::string short_blob_name(std::string_view name) {
  if (name.size() <= 16) return std::string(name);
  const std::size_t head = boundary_before(name, 8);
  const std::size_t tail = boundary_after(name, name.size() - 8);
  return std::string(name.substr(0, head)) + "\u2026" + std::string(name.substr(tail));
}

}  // namespace

namespace {

// Sizes come from files anyone may write: a sum that would pass 64 bits stays at the largest value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// What pass A learnt of one store.
struct ManifestReading {
  std::vector<OllamaManifestRecord> records;  // in walk order
  std::unordered_map<std::string, std::uint32_t> blob_ref_counts;
  // False when a manifest or a folder of manifests could not be read: an unreferenced blob may then still
  // belong to a model.
  bool complete = true;
};

// Pass A: read every manifest first, so the counts are final before any entry is built.
ManifestReading read_manifests(const Path& manifests, std::vector<std::string>& errors) {
  ManifestReading reading;
  walk(manifests, WalkOptions{.max_depth = 4}, [&](const WalkEntry& e) {
    if (e.depth() < 4) {
      // The walk passes over a folder it cannot list; its manifests would be missed without a word.
      if (e.type() != FileType::Dir) return WalkAction::SkipDir;
      if (auto listable = check_folder_listable(e.path()); !listable) {
        errors.push_back("Cannot read manifest folder " + path_text(e.path()) + ": " + listable.error().text);
        reading.complete = false;
        return WalkAction::SkipDir;
      }
      return WalkAction::Continue;
    }
    // A tag moved elsewhere leaves its manifest as a link: not listed itself, but the layers it still names
    // are in use, so they are never another tag's own nor orphans.
    const bool moved = e.type() == FileType::Link;
    if (e.type() != FileType::File && !moved) return WalkAction::Continue;
    const std::string path = path_text(e.path());
    // The walk saw a regular file; one swapped for a link since is not followed.
    auto bytes = read_whole_file(e.path(), {.follow_link = moved});
    if (!bytes) {
      errors.push_back("Cannot read manifest " + path + ": " + bytes.error().text);
      reading.complete = false;
      return WalkAction::Continue;
    }
    auto manifest = parse_ollama_manifest(*bytes);
    if (!manifest) {
      errors.push_back("Cannot parse manifest " + path + ": " + manifest.error());
      reading.complete = false;
      return WalkAction::Continue;
    }
    OllamaManifestRecord rec;
    rec.layers.reserve(manifest->layers.size() + 1);
    rec.layers.push_back(std::move(manifest->config));
    for (auto& l : manifest->layers) rec.layers.push_back(std::move(l));
    std::unordered_set<std::string> distinct;
    for (const auto& l : rec.layers) distinct.insert(blob_name(l.digest));
    for (const auto& n : distinct) ++reading.blob_ref_counts[n];
    if (moved) return WalkAction::Continue;
    rec.raw_path = e.path();
    rec.path = path;
    rec.name = manifest_name(e.path());
    if (auto info = e.info()) rec.mtime = info->mtime;
    reading.records.push_back(std::move(rec));
    return WalkAction::Continue;
  });
  return reading;
}

// Pass B: the entry of one manifest; only blobs no other tag uses count as reclaimable.
ModelEntry manifest_entry(OllamaManifestRecord&& rec, const ManifestReading& reading, const Path& blobs,
                          bool system_wide, bool server_running) {
  const auto len = regular_file_size(Path(rec.raw_path));
  std::vector<std::string> blob_paths;
  std::uint64_t size = 0;
  std::uint64_t reclaimable = len.value_or(0);
  std::uint32_t shared = 0;
  std::unordered_set<std::string> seen;
  for (const auto& l : rec.layers) {
    std::string name = blob_name(l.digest);
    if (!seen.insert(name).second) continue;
    size = saturating_add(size, l.size);
    const auto it = reading.blob_ref_counts.find(name);
    const std::uint32_t count = it == reading.blob_ref_counts.end() ? 0 : it->second;
    if (count >= 2) {
      ++shared;
      continue;
    }
    if (!is_plain_file_name(name)) continue;
    const Path blob = path_join(blobs, name);
    if (path_exists(blob)) {
      blob_paths.push_back(path_text(blob));
      // A blob moved to another drive is a link here: it frees nothing, as a moved folder frees nothing.
      const auto id = name_identity(blob);
      if (!id || id->kind != FileType::Link) reclaimable = saturating_add(reclaimable, l.size);
    }
  }
  std::optional<std::string> description;
  if (system_wide) {
    description = std::string(kSystemWideText);
  } else if (shared > 0) {
    description = "Shares " + std::to_string(shared) + " layer" + (shared == 1 ? "" : "s") +
                  " with other Ollama tags \u2014 shared data is kept";
  }
  // A manifest that could not be read may name any of this tag's blobs: none can be called its own for sure.
  if (!reading.complete)
    description = description ? *description + std::string(kUnsureSharesSuffix) : std::string(kUnsureSharesText);
  std::string id = "ollama-" + colons_to_dashes(rec.name);
  ModelEntry m = new_model_entry(std::move(id), std::move(rec.name), ModelSource::Ollama, size, std::move(rec.path),
                                 rec.mtime, std::nullopt, std::move(description));
  m.reclaimableBytes = reclaimable;
  for (auto& p : blob_paths) m.allPaths.push_back(std::move(p));
  m.deleteRisk = server_running ? DeleteRisk::Risky : reading.complete ? DeleteRisk::Safe : DeleteRisk::Unknown;
  return m;
}

// Pass C: files in blobs that no readable manifest of this root names.
void add_orphans(const Path& blobs, const ManifestReading& reading, std::vector<ModelEntry>& models) {
  walk(blobs, WalkOptions{.min_depth = 1, .max_depth = 1}, [&](const WalkEntry& e) {
    if (e.type() != FileType::File) return WalkAction::Continue;
    std::string name = lossy_utf8(e.name());
    if (reading.blob_ref_counts.contains(name)) return WalkAction::Continue;
    const auto info = e.info();
    std::string short_name = short_blob_name(name);
    ModelEntry m =
        new_model_entry("ollama-orphan-" + std::move(name), "Orphaned blob (" + short_name + ")", ModelSource::Ollama,
                        info ? info->size : 0, path_text(e.path()), info ? info->mtime : 0, std::nullopt,
                        std::string(reading.complete ? kOrphanText : kUnsureOrphanText));
    if (!reading.complete) m.deleteRisk = DeleteRisk::Unknown;
    models.push_back(std::move(m));
    return WalkAction::Continue;
  });
}

}  // namespace

ScannerOutput scan_ollama_root(const Path& root, bool server_running) {
  ScannerOutput out;
  const Path manifests = path_join(root, "manifests");
  const Path blobs = path_join(root, "blobs");
  if (!path_exists(manifests)) return out;
  ManifestReading reading = read_manifests(manifests, out.errors);
  const bool system_wide = is_system_wide_ollama_root(root);
  for (auto& rec : reading.records)
    out.models.push_back(manifest_entry(std::move(rec), reading, blobs, system_wide, server_running));
  if (path_exists(blobs)) add_orphans(blobs, reading, out.models);
  return out;
}

ScannerOutput scan_ollama() {
  // The probe comes first, store or not: a running server makes removing any tag risky.
  const bool running = tcp_accepts(kOllamaProbeHost, kOllamaProbePort, OLLAMA_PROBE_TIMEOUT);

  std::vector<Path> roots;
  if (auto env = existing_env_path("OLLAMA_MODELS")) {
    roots.push_back(std::move(*env));
  } else if (auto home = profile_folder()) {
    roots = existing_unique_roots({path_join(path_join(*home, ".ollama"), "models")});
  }

  ScannerOutput out;
  for (const auto& root : roots) append_output(out, scan_ollama_root(root, running));
  return out;
}

}  // namespace tarnwell
