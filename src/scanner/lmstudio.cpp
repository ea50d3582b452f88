#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

constexpr std::array<const char*, 2> kConfigFolders = {".lmstudio", ".cache/lm-studio"};
constexpr std::array<std::string_view, 5> kLmstudioExtensions = {".gguf", ".safetensors", ".bin", ".ggml", ".mlx"};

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
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }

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
  } catch (const std::exception&) { return std::nullopt; }
  if (!sax.root_is_object || !sax.value) return std::nullopt;
  return Path(*sax.value);
}

// Up to three components below the root joined by "/"; deeper files are named by their first three folders.
// A root that is itself a file is named by its file name.
std::string display_name(const WalkEntry& e) {
  if (e.depth() == 0) return lossy_utf8(e.name());
  const std::string_view below = e.below_root();
  std::size_t end = 0;
  for (int parts = 0; parts < 3 && end != std::string_view::npos; ++parts) end = below.find('/', end ? end + 1 : 0);
  return lossy_utf8(below.substr(0, end));
}

ScannerOutput scan_root(const Path& root) {
  const ModelFileFilter filter{
      .matches = [](std::string_view name) { return ends_with_any(name, kLmstudioExtensions); }};
  return walk_model_files(root, filter, [](const WalkEntry& e, ScannerOutput& out) {
    auto info = e.info();
    if (!info) return;
    const std::string file_name = lossy_utf8(e.name());
    out.models.push_back(new_model_entry(model_id("lmstudio-", file_name), display_name(e), ModelSource::LmStudio,
                                         info->size, lossy_utf8(e.path()), info->mtime, detect_quantization(file_name),
                                         std::nullopt));
  });
}

}  // namespace

ScannerOutput scan_lmstudio() {
  ScannerOutput out;
  auto home = profile_folder();
  if (!home) return out;

  std::vector<Path> candidates;
  for (const char* relative : kConfigFolders) {
    const Path config = path_join(*home, relative);
    if (auto downloads = downloads_folder(config)) candidates.push_back(std::move(*downloads));
    candidates.push_back(path_join(config, "models"));
  }
  for (const auto& root : existing_unique_roots(std::move(candidates))) append_output(out, scan_root(root));
  return out;
}

}  // namespace tarnwell
