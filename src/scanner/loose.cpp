#include "scanner/loose.h"

#include <algorithm>
#include <array>

#include "platform/folders.h"
#include "platform/text.h"
#include "platform/walk.h"

namespace tarnwell {
namespace {

constexpr std::array<std::string_view, 4> loose_extensions = {".gguf", ".safetensors", ".onnx", ".mlx"};

bool ends_with_model_extension(std::string_view lower_name) {
  for (auto ext : loose_extensions)
    if (lower_name.ends_with(ext)) return true;
  return false;
}

// Most names are ASCII: lower-case them in place of the full Unicode mapping, which gives the same result.
bool has_model_extension(std::string_view raw_name) {
  for (unsigned char c : raw_name)
    if (c >= 0x80) return ends_with_model_extension(unicode_lower(lossy_utf8(raw_name)));
  std::size_t tail = std::min<std::size_t>(raw_name.size(), 12);
  std::string lower(raw_name.substr(raw_name.size() - tail));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ends_with_model_extension(lower);
}

// The name without its last extension; a name whose only dot leads it has no extension.
std::string_view file_stem(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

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
      if (!has_model_extension(e.name())) return WalkAction::Continue;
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
