#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/error.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "scanner/custom_paths.h"
#include "scanner/model.h"
#include "scanner/names.h"
#include "scanner/scanners.h"

namespace tarnwell {
namespace {

constexpr std::uint64_t MIN_MODEL_FILE_BYTES = 1'000'000;
constexpr std::array<std::string_view, 7> CUSTOM_EXTENSIONS = {".safetensors", ".ckpt", ".pt", ".pth",
                                                               ".bin",         ".gguf", ".mlx"};

std::string id_for(const std::string& file_name, std::uint64_t size) {
  std::string key = unicode_lower(std::string(file_stem(file_name)));
  for (char& c : key)
    if (c == ' ' || c == '/' || c == '\\') c = '_';
  return "custom-" + key + "-" + std::to_string(size);
}

// The reason a metadata read of the entry fails, asked once more of the file system.
std::string metadata_error(const WalkEntry& e) {
  std::error_code ec;
  if (e.depth() == 0)
    (void)std::filesystem::status(e.path(), ec);
  else
    (void)std::filesystem::symlink_status(e.path(), ec);
  return os_error_text(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
}

void scan_folder(const std::string& folder, ScannerOutput& out) {
  const std::string description = "Custom folder: " + folder;
  walk(Path(folder), {}, [&](const WalkEntry& e) {
    if (e.type() != EntryType::File) return WalkAction::Continue;
    const std::string file_name = e.depth() == 0 ? path_text(Path(e.path()).filename()) : lossy_utf8(e.name());
    if (file_name.starts_with('.') || !ends_with_any(file_name, CUSTOM_EXTENSIONS)) return WalkAction::Continue;
    auto info = e.info();
    if (!info) {
      out.errors.push_back("stat " + lossy_utf8(e.path()) + ": " + metadata_error(e));
      return WalkAction::Continue;
    }
    if (info->size < MIN_MODEL_FILE_BYTES) return WalkAction::Continue;
    out.models.push_back(new_model_entry(id_for(file_name, info->size), file_name, ModelSource::Custom, info->size,
                                         lossy_utf8(e.path()), info->mtime, detect_quantization(file_name),
                                         description));
    return WalkAction::Continue;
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
    scan_folder(folder, out);
  }
  return out;
}

}  // namespace tarnwell
