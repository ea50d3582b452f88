#include "scanner/model.h"

#include <array>
#include <iterator>

#include "platform/text/text.h"

namespace tarnwell {

ModelEntry new_model_entry(std::string id, std::string name, ModelSource source, std::uint64_t size, std::string path,
                           std::int64_t last_modified, std::optional<std::string> quantization,
                           std::optional<std::string> description) {
  ModelEntry e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.source = source;
  e.sizeBytes = size;
  e.reclaimableBytes = size;
  e.allPaths.push_back(path);
  e.primaryPath = std::move(path);
  e.lastModified = last_modified;
  e.deleteRisk = DeleteRisk::Safe;
  e.quantization = std::move(quantization);
  e.description = std::move(description);
  e.isLarge = size > LARGE_MODEL_BYTES;
  return e;
}

void append_output(ScannerOutput& into, ScannerOutput&& from) {
  std::move(from.models.begin(), from.models.end(), std::back_inserter(into.models));
  std::move(from.errors.begin(), from.errors.end(), std::back_inserter(into.errors));
}

std::optional<std::string> detect_quantization(std::string_view file_name) {
  static constexpr std::array<const char*, 10> quantization_tags = {"Q4_K_S", "Q4_K_M", "Q5_K_S", "Q5_K_M", "Q6_K",
                                                                    "Q8_0",   "Q4_0",   "Q2_K",   "Q3_K_S", "Q3_K_M"};
  const std::string upper = unicode_upper(file_name);
  for (const char* tag : quantization_tags)
    if (upper.find(tag) != std::string::npos) return std::string(tag);
  if (upper.find("BF16") != std::string::npos) return "bf16";
  if (upper.find("FP16") != std::string::npos) return "fp16";
  if (upper.find("F32") != std::string::npos || upper.find("FP32") != std::string::npos) return "f32";
  return std::nullopt;
}

const char* source_name(ModelSource s) {
  switch (s) {
    case ModelSource::Ollama: return "Ollama";
    case ModelSource::LmStudio: return "LmStudio";
    case ModelSource::HuggingFace: return "HuggingFace";
    case ModelSource::Loose: return "Loose";
    case ModelSource::Whisper: return "Whisper";
    case ModelSource::ComfyUi: return "ComfyUi";
    case ModelSource::CodingCache: return "CodingCache";
    case ModelSource::Custom: return "Custom";
  }
  return "Custom";
}

const char* risk_name(DeleteRisk r) {
  switch (r) {
    case DeleteRisk::Safe: return "Safe";
    case DeleteRisk::Risky: return "Risky";
    case DeleteRisk::Unknown: return "Unknown";
  }
  return "Unknown";
}

namespace {
Json optional_string(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
}  // namespace

Json to_json(const ModelEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["name"] = e.name;
  j["source"] = source_name(e.source);
  j["sizeBytes"] = e.sizeBytes;
  j["reclaimableBytes"] = e.reclaimableBytes;
  j["primaryPath"] = e.primaryPath;
  j["allPaths"] = e.allPaths;
  j["lastModified"] = e.lastModified;
  j["deleteRisk"] = risk_name(e.deleteRisk);
  j["quantization"] = optional_string(e.quantization);
  j["description"] = optional_string(e.description);
  j["isLarge"] = e.isLarge;
  j["partialHash"] = optional_string(e.partialHash);
  return j;
}

Json to_json(const ScanSummary& s) {
  Json j = Json::object();
  j["ollamaBytes"] = s.ollamaBytes;
  j["lmStudioBytes"] = s.lmStudioBytes;
  j["huggingFaceBytes"] = s.huggingFaceBytes;
  j["looseBytes"] = s.looseBytes;
  j["whisperBytes"] = s.whisperBytes;
  j["comfyUiBytes"] = s.comfyUiBytes;
  j["codingCacheBytes"] = s.codingCacheBytes;
  j["customBytes"] = s.customBytes;
  j["totalBytes"] = s.totalBytes;
  return j;
}

Json to_json(const ScanResult& r) {
  Json models = Json::array();
  for (const auto& m : r.models) models.push_back(to_json(m));
  Json j = Json::object();
  j["models"] = std::move(models);
  j["summary"] = to_json(r.summary);
  j["errors"] = r.errors;
  return j;
}

std::string dump_compact(const Json& j) {
  // Records hold valid UTF-8 already; replacing keeps a stray byte from failing a whole answer.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tarnwell
