#include "scanner/loose.h"

#include <array>

#include "platform/fs/walk.h"
#include "platform/own_data/folders.h"
#include "platform/text/text.h"
#include "scanner/model_file_walk.h"
#include "scanner/names.h"

namespace tarnwell {
namespace {

constexpr std::array<std::string_view, 4> loose_extensions = {".gguf", ".safetensors", ".onnx", ".mlx"};

}  // namespace

ScannerOutput scan_loose(const std::unordered_set<std::string>& claimed_paths) {
  ScannerOutput out;
  const ModelFileFilter filter{.matches = [](std::string_view name) { return ends_with_any(name, loose_extensions); },
                               .hidden = HiddenNames::Pruned,
                               .min_depth = 1};
  for (const auto& root : existing_unique_roots(user_folders())) {
    append_output(out, walk_model_files(root, filter, [&](const WalkEntry& e, ScannerOutput& found) {
                    // The claimed test first: it saves a metadata read and does not change what is reported.
                    std::string path = lossy_utf8(e.path());
                    if (claimed_paths.contains(path)) return;
                    auto info = e.info();
                    if (!info || info->size < LOOSE_MIN_BYTES) return;
                    const std::string name = lossy_utf8(e.name());
                    found.models.push_back(new_model_entry(model_id("loose-", name), name, ModelSource::Loose,
                                                           info->size, std::move(path), info->mtime,
                                                           detect_quantization(name), std::nullopt));
                  }));
  }
  return out;
}

}  // namespace tarnwell
