// The model record every scanner produces and its JSON form (compact, keys in declaration order, nulls kept).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/json.h"

namespace tarnwell {

enum class ModelSource { Ollama, LmStudio, HuggingFace, Loose, Whisper, ComfyUi, CodingCache, Custom };
enum class DeleteRisk { Safe, Risky, Unknown };

inline constexpr std::uint64_t LARGE_MODEL_BYTES = 10'000'000'000ULL;

struct ModelEntry {
  std::string id;
  std::string name;
  ModelSource source = ModelSource::Custom;
  std::uint64_t sizeBytes = 0;
  std::uint64_t reclaimableBytes = 0;
  std::string primaryPath;
  std::vector<std::string> allPaths;
  std::int64_t lastModified = 0;
  DeleteRisk deleteRisk = DeleteRisk::Safe;
  std::optional<std::string> quantization;
  std::optional<std::string> description;
  bool isLarge = false;
  std::optional<std::string> partialHash;
};

struct ScannerOutput {
  std::vector<ModelEntry> models;
  std::vector<std::string> errors;
};
// Moves the models and lines of `from` to the end of `into`'s.
void append_output(ScannerOutput& into, ScannerOutput&& from);

struct ScanSummary {
  std::uint64_t ollamaBytes = 0;
  std::uint64_t lmStudioBytes = 0;
  std::uint64_t huggingFaceBytes = 0;
  std::uint64_t looseBytes = 0;
  std::uint64_t whisperBytes = 0;
  std::uint64_t comfyUiBytes = 0;
  std::uint64_t codingCacheBytes = 0;
  std::uint64_t customBytes = 0;
  std::uint64_t totalBytes = 0;
};

struct ScanResult {
  std::vector<ModelEntry> models;
  ScanSummary summary;
  std::vector<std::string> errors;
};

ModelEntry new_model_entry(std::string id, std::string name, ModelSource source, std::uint64_t size, std::string path,
                           std::int64_t last_modified, std::optional<std::string> quantization,
                           std::optional<std::string> description);

std::optional<std::string> detect_quantization(std::string_view file_name);

const char* source_name(ModelSource s);
const char* risk_name(DeleteRisk r);

Json to_json(const ModelEntry& e);
Json to_json(const ScanSummary& s);
Json to_json(const ScanResult& r);
// Compact text with non-ASCII as UTF-8.
std::string dump_compact(const Json& j);

}  // namespace tarnwell
