#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "scanner/names.h"
#include "scanner/model.h"
#include "scanner/scanners.h"

namespace tarnwell {
namespace {

constexpr std::uint64_t MIN_MODEL_FILE_BYTES = 1'000'000;

struct ModelFolder {
  std::string_view relative;
  const char* kind;
};

constexpr std::array<ModelFolder, 11> COMFYUI_MODEL_FOLDERS = {{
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

constexpr std::array<std::string_view, 6> COMFYUI_EXTENSIONS = {".safetensors", ".ckpt", ".pt",
                                                                 ".pth",         ".bin",  ".gguf"};

// Length of the UTF-8 sequence starting with lead byte b (valid text assumed).
std::size_t sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  return 4;
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (len) {
    case 1: return b(0);
    case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
             (b(3) & 0x3F);
  }
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = std::min(sequence_length(static_cast<unsigned char>(s[begin])), s.size() - begin);
    if (!is_white_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode_at(s, start, end - start))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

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

std::string id_for(const std::string& file_name) {
  std::string key = unicode_lower(std::string(file_stem(file_name)));
  for (char& c : key)
    if (c == ' ') c = '_';
  return "comfy-" + key;
}

// The file name of an entry; the walk's root entry carries the whole root path instead.
std::string entry_file_name(const WalkEntry& e) {
  return e.depth() == 0 ? path_text(Path(e.path()).filename()) : lossy_utf8(e.name());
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

void scan_model_folder(const Path& folder, const char* kind, ScannerOutput& out) {
  walk(folder, {}, [&](const WalkEntry& e) {
    if (e.type() != EntryType::File) return WalkAction::Continue;
    const std::string file_name = entry_file_name(e);
    if (file_name.starts_with('.') || !ends_with_any(file_name, COMFYUI_EXTENSIONS)) return WalkAction::Continue;
    auto info = e.info();
    if (!info) {
      out.errors.push_back("stat " + lossy_utf8(e.path()) + ": " + metadata_error(e));
      return WalkAction::Continue;
    }
    if (info->size < MIN_MODEL_FILE_BYTES) return WalkAction::Continue;
    out.models.push_back(new_model_entry(id_for(file_name), file_name, ModelSource::ComfyUi, info->size,
                                         lossy_utf8(e.path()), info->mtime, std::nullopt, std::string(kind)));
    return WalkAction::Continue;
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
    for (Path candidate : {path_join(base, "ComfyUI"), path_join(path_join(base, "ComfyUI_windows_portable"), "ComfyUI")})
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
    constexpr std::string_view KEY = "base_path:";
    if (!line.starts_with(KEY)) continue;
    std::string_view value = trim_char(trim_char(trim_white_space(line.substr(KEY.size())), '"'), '\'');
    if (value.empty()) continue;

    Path path;
    if (home && (value.starts_with("~/") || value.starts_with("~\\")))
      path = path_join(*home, value.substr(2));
    else
      path = Path(std::string(value));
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
    for (const auto& folder : COMFYUI_MODEL_FOLDERS) {
      const Path sub = path_join(root, folder.relative);
      if (!path_exists(sub)) continue;
      scan_model_folder(sub, folder.kind, out);
    }
  }
  return out;
}

}  // namespace tarnwell
