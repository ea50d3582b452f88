#include "scanner/loose.h"

#include <algorithm>
#include <array>

#include "platform/folders.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "scanner/names.h"

namespace tarnwell {
namespace {

constexpr std::array<std::string_view, 4> loose_extensions = {".gguf", ".safetensors", ".onnx", ".mlx"};

std::string loose_id(const std::string& name) {
  std::string stem(file_stem(name));
  for (char& c : stem)
    if (c == ' ') c = '_';
  return "loose-" + unicode_lower(stem);
}

}  // namespace

ScannerOutput scan_loose(const std::unordered_set<std::string>& claimed_paths) {
  ScannerOutput out;
  for (const auto& root : existing_unique_roots(user_folders())) {
    walk(root, WalkOptions{.min_depth = 1}, [&](const WalkEntry& e) {
      // Cheapest tests first; the order does not change what is reported.
      if (e.name().starts_with('.')) return WalkAction::SkipDir;
      if (e.type() != EntryType::File) return WalkAction::Continue;
      if (!ends_with_any(e.name(), loose_extensions)) return WalkAction::Continue;
      const std::string path = lossy_utf8(e.path());
      if (claimed_paths.contains(path)) return WalkAction::Continue;
      const std::string name = lossy_utf8(e.name());
      auto info = e.info();
      if (!info || info->size < LOOSE_MIN_BYTES) return WalkAction::Continue;
      out.models.push_back(new_model_entry(loose_id(name), name, ModelSource::Loose, info->size, path,
                                           info->mtime, detect_quantization(name), std::nullopt));
      return WalkAction::Continue;
    });
  }
  return out;
}

}  // namespace tarnwell
