#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/walk.h"
#include "platform/own_data/folders.h"
#include "platform/text/text.h"
#include "scanner/model.h"
#include "scanner/model_file_walk.h"
#include "scanner/names.h"
#include "scanner/scanners.h"

namespace tarnwell {
namespace {

constexpr std::array<std::string_view, 3> kWhisperModelDirs = {".cache/whisper", ".local/share/whisper",
                                                               "whisper.cpp/models"};
constexpr const char* kWhisperDescription = "Local Whisper transcription model";

// One "-"-separated word: its first character upper-cased, the rest unchanged.
std::string title_case_words(std::string_view word) { return upper_first(word); }

std::string display_name(std::string_view file_name) {
  while (file_name.ends_with(".bin")) file_name.remove_suffix(4);
  while (file_name.starts_with("ggml-")) file_name.remove_prefix(5);
  std::string name = "Whisper ";
  std::size_t pos = 0;
  while (true) {
    const std::size_t dash = file_name.find('-', pos);
    name +=
        title_case_words(file_name.substr(pos, dash == std::string_view::npos ? std::string_view::npos : dash - pos));
    if (dash == std::string_view::npos) break;
    name += ' ';
    pos = dash + 1;
  }
  return name;
}

bool is_model_file(std::string_view name) {
  return (name.starts_with("ggml-") && name.ends_with(".bin")) || name.ends_with(".pt");
}

ScannerOutput scan_root(const Path& root) {
  const ModelFileFilter filter{.matches = is_model_file, .hidden = HiddenNames::Kept};
  return walk_model_files(root, filter, [](const WalkEntry& e, ScannerOutput& out) {
    auto info = e.info();
    if (!info || info->size < MIN_MODEL_FILE_BYTES) return;
    const std::string file_name = lossy_utf8(e.name());
    out.models.push_back(new_model_entry("whisper-" + file_name, display_name(file_name), ModelSource::Whisper,
                                         info->size, lossy_utf8(e.path()), info->mtime, std::nullopt,
                                         std::string(kWhisperDescription)));
  });
}

}  // namespace

ScannerOutput scan_whisper() {
  std::vector<Path> candidates;
  if (auto home = profile_folder())
    for (auto relative : kWhisperModelDirs) candidates.push_back(path_join(*home, relative));
  if (auto app_data = config_folder()) candidates.push_back(path_join(*app_data, "whisper"));

  ScannerOutput out;
  for (const auto& root : existing_unique_roots(std::move(candidates))) append_output(out, scan_root(root));
  return out;
}

}  // namespace tarnwell
