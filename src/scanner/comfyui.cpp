#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_io.h"
#include "platform/fs/walk.h"
#include "platform/own_data/folders.h"
#include "platform/text/text.h"
#include "scanner/model.h"
#include "scanner/model_file_walk.h"
#include "scanner/names.h"
#include "scanner/scanners.h"

namespace tarnwell {
namespace {

struct ModelFolder {
  std::string_view relative;
  const char* kind;
};

constexpr std::array<ModelFolder, 11> kComfyuiModelFolders = {{
    {"models/checkpoints", "Stable Diffusion checkpoint"},
    {"models/loras", "LoRA adapter"},
    {"models/vae", "VAE model"},
    {"models/controlnet", "ControlNet model"},
    {"models/unet", "UNet model"},
    {"models/diffusion_models", "Diffusion model"},
    {"models/clip", "CLIP model"},
    {"models/text_encoders", "Text encoder"},
    {"models/upscale_models", "Upscale model"},
    {"models/embeddings", "Textual inversion embedding"},
    {"models/diffusers", "Diffusers model"},
}};

constexpr std::array<std::string_view, 6> kComfyuiExtensions = {".safetensors", ".ckpt", ".pt",
                                                                ".pth",         ".bin",  ".gguf"};

std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::optional<std::string> read_utf8_file(const Path& file) {
  auto text = read_whole_file(file);
  if (!text || lossy_utf8(*text) != *text) return std::nullopt;
  return std::move(*text);
}

ScannerOutput scan_model_folder(const Path& folder, const char* kind) {
  const ModelFileFilter filter{
      .matches = [](std::string_view name) { return ends_with_any(name, kComfyuiExtensions); }};
  return walk_model_files(folder, filter, [&](const WalkEntry& e, ScannerOutput& out) {
    const auto info = model_file_info(e, MIN_MODEL_FILE_BYTES, out);
    if (!info) return;
    const std::string file_name = lossy_utf8(e.name());
    out.models.push_back(new_model_entry(model_id("comfy-", file_name), file_name, ModelSource::ComfyUi, info->size,
                                         lossy_utf8(e.path()), info->mtime, std::nullopt, std::string(kind)));
  });
}

std::vector<Path> installation_roots() {
  std::vector<Path> bases;
  if (auto home = profile_folder()) {
    bases.push_back(*home);
    bases.push_back(path_join(path_join(*home, ".local"), "share"));
  }
  for (auto& folder : user_folders()) bases.push_back(std::move(folder));
  bases.emplace_back("/");

  std::vector<Path> kept;
  for (const auto& base : bases) {
    for (Path candidate :
         {path_join(base, "ComfyUI"), path_join(path_join(base, "ComfyUI_windows_portable"), "ComfyUI")})
      if (path_exists(candidate)) kept.push_back(std::move(candidate));
  }
  return kept;
}

// The existing folders named by the base_path: lines of one extra_model_paths.yaml, in line order.
std::vector<Path> comfyui_base_paths(std::string_view text) {
  const auto home = profile_folder();
  std::vector<Path> found;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);

    line = trim_white_space(line);
    constexpr std::string_view kKey = "base_path:";
    if (!line.starts_with(kKey)) continue;
    std::string_view value = trim_char(trim_char(trim_white_space(line.substr(kKey.size())), '"'), '\'');
    if (value.empty()) continue;

    Path path;
    if (home && (value.starts_with("~/") || value.starts_with("~\\"))) path = path_join(*home, value.substr(2));
    else path = Path(std::string(value));
    if (path_exists(path)) found.push_back(std::move(path));
  }
  return found;
}

std::vector<Path> comfyui_extra_base_paths(const std::vector<Path>& installations) {
  std::vector<Path> extra;
  for (const auto& root : installations) {
    auto text = read_utf8_file(path_join(root, "extra_model_paths.yaml"));
    if (!text) continue;
    for (auto& p : comfyui_base_paths(*text)) extra.push_back(std::move(p));
  }
  return extra;
}

}  // namespace

ScannerOutput scan_comfyui() {
  ScannerOutput out;
  std::vector<Path> candidates = installation_roots();
  for (auto& p : comfyui_extra_base_paths(candidates)) candidates.push_back(std::move(p));

  for (const auto& root : existing_unique_roots(std::move(candidates))) {
    for (const auto& folder : kComfyuiModelFolders) {
      const Path sub = path_join(root, folder.relative);
      if (!path_exists(sub)) continue;
      append_output(out, scan_model_folder(sub, folder.kind));
    }
  }
  return out;
}

}  // namespace tarnwell
