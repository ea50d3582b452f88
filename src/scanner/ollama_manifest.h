// Inside the Ollama scanner: the strict manifest reader and the scan of one store root.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/model.h"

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

// A root below /usr/share/ollama or /var/lib/ollama (component by component): the service's own store.
bool is_system_wide_ollama_root(const std::filesystem::path& root);

// Passes over one store root (manifests, shared-layer accounting, orphans); server_running marks the
// manifest entries Risky.
ScannerOutput scan_ollama_root(const std::filesystem::path& root, bool server_running);

}  // namespace tarnwell
