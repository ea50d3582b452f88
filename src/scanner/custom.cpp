#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs/walk.h"
#include "platform/own_data/folders.h"
#include "platform/text/text.h"
#include "scanner/custom_paths.h"
#include "scanner/model.h"
#include "scanner/model_file_walk.h"
#include "scanner/names.h"
#include "scanner/scanners.h"

namespace tarnwell {
namespace {

constexpr std::array<std::string_view, 7> kCustomExtensions = {".safetensors", ".ckpt", ".pt", ".pth",
                                                               ".bin",         ".gguf", ".mlx"};

ScannerOutput scan_folder(const std::string& folder) {
  const std::string description = "Custom folder: " + folder;
  const ModelFileFilter filter{.matches = [](std::string_view name) { return ends_with_any(name, kCustomExtensions); }};
  return walk_model_files(Path(folder), filter, [&](const WalkEntry& e, ScannerOutput& out) {
    const auto info = model_file_info(e, MIN_MODEL_FILE_BYTES, out);
    if (!info) return;
    const std::string file_name = lossy_utf8(e.name());
    out.models.push_back(new_model_entry(model_id("custom-", file_name, " /\\") + "-" + std::to_string(info->size),
                                         file_name, ModelSource::Custom, info->size, lossy_utf8(e.path()), info->mtime,
                                         detect_quantization(file_name), description));
  });
}

}  // namespace

ScannerOutput scan_custom() {
  ScannerOutput out;
  for (const auto& folder : load_custom_paths()) {
    if (!path_exists(Path(folder))) {
      out.errors.push_back("Custom folder no longer exists: " + folder);
      continue;
    }
    append_output(out, scan_folder(folder));
  }
  return out;
}

}  // namespace tarnwell
