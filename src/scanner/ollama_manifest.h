// The strict reader of Ollama manifests.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

struct OllamaLayer {
  std::string digest;
  std::uint64_t size = 0;
};

struct OllamaManifest {
  std::vector<OllamaLayer> layers;
  OllamaLayer config;
};

// One JSON document, object form {"layers":[...],"config":{...}} or positional form [layers, config];
// layers likewise {"digest":..,"size":..} or [digest, size]. Unknown keys are read and dropped. The message
// is the first problem found followed by " at line L column C" (both from 1, columns in bytes).
std::expected<OllamaManifest, std::string> parse_ollama_manifest(std::string_view bytes);

}  // namespace tarnwell
