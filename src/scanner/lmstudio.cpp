#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "scanner/names.h"
#include "scanner/model.h"
#include "scanner/scanners.h"

namespace tarnwell {
namespace {

constexpr std::array<const char*, 2> CONFIG_FOLDERS = {".lmstudio", ".cache/lm-studio"};
constexpr std::array<std::string_view, 5> LMSTUDIO_EXTENSIONS = {".gguf", ".safetensors", ".bin", ".ggml", ".mlx"};

// Reads a whole document, keeping only the last top-level "downloadsFolder" value; nothing else is stored,
// so a huge or deeply nested file costs no memory beyond the reader's own.
class DownloadsFolderSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool root_is_object = false;
  std::optional<std::string> value;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& s) override {
    if (depth_ == 1 && pending_) value = std::move(s);
    pending_ = false;
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) root_is_object = true;
    return open();
  }
  bool start_array(std::size_t) override { return open(); }
  bool key(string_t& k) override {
    pending_ = depth_ == 1 && k == "downloadsFolder";
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool scalar() {
    if (depth_ == 1 && pending_) value.reset();
    pending_ = false;
    return true;
  }
  bool open() {
    scalar();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  bool pending_ = false;
};

// downloadsFolder of settings.json, used as written; anything unusable gives nothing.
std::optional<Path> downloads_folder(const Path& config) {
  auto text = read_whole_file(path_join(config, "settings.json"));
  if (!text || lossy_utf8(*text) != *text) return std::nullopt;
  // The reader would skip a byte-order mark, which is not JSON.
  if (text->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  DownloadsFolderSax sax;
  try {
    if (!nlohmann::json::sax_parse(*text, &sax, nlohmann::json::input_format_t::json, true)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!sax.root_is_object || !sax.value) return std::nullopt;
  return Path(*sax.value);
}

std::string id_for(const std::string& file_name) {
  std::string stem = std::string(file_stem(file_name));
  for (char& c : stem)
    if (c == ' ') c = '_';
  return "lmstudio-" + unicode_lower(stem);
}

// Up to three components below the root joined by "/"; deeper files are named by their first three folders.
std::string display_name(const std::vector<std::string>& folders, const std::string& file_name) {
  std::vector<std::string> parts(folders.begin(), folders.end());
  parts.push_back(file_name);
  if (parts.size() > 3) parts.resize(3);
  std::string name;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) name += '/';
    name += parts[i];
  }
  return name;
}

void scan_root(const Path& root, std::vector<ModelEntry>& models) {
  std::vector<std::string> folders;  // lossy names of the folders between the root and the current entry
  walk(root, {}, [&](const WalkEntry& e) {
    if (e.depth() == 0) {
      if (e.type() == EntryType::Dir) return WalkAction::Continue;
    } else {
      folders.resize(static_cast<std::size_t>(e.depth() - 1));
      if (e.type() == EntryType::Dir) {
        folders.push_back(lossy_utf8(e.name()));
        return WalkAction::Continue;
      }
    }
    if (e.type() != EntryType::File) return WalkAction::Continue;

    const std::string file_name =
        e.depth() == 0 ? path_text(Path(e.path()).filename()) : lossy_utf8(e.name());
    if (file_name.starts_with('.') || !ends_with_any(file_name, LMSTUDIO_EXTENSIONS)) return WalkAction::Continue;
    auto info = e.info();
    if (!info) return WalkAction::Continue;

    models.push_back(new_model_entry(id_for(file_name), display_name(folders, file_name), ModelSource::LmStudio,
                                     info->size, lossy_utf8(e.path()), info->mtime, detect_quantization(file_name),
                                     std::nullopt));
    return WalkAction::Continue;
  });
}

}  // namespace

ScannerOutput scan_lmstudio() {
  ScannerOutput out;
  auto home = profile_folder();
  if (!home) return out;

  std::vector<Path> candidates;
  for (const char* relative : CONFIG_FOLDERS) {
    const Path config = path_join(*home, relative);
    if (auto downloads = downloads_folder(config)) candidates.push_back(std::move(*downloads));
    candidates.push_back(path_join(config, "models"));
  }
  for (const auto& root : existing_unique_roots(std::move(candidates))) scan_root(root, out.models);
  return out;
}

}  // namespace tarnwell
