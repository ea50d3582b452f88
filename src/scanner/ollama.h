// The Ollama store scanner's parts below scan_ollama: one store root, and which roots are the service's own.
#pragma once
#include <filesystem>

#include "scanner/model.h"

namespace tarnwell {

// A root below /usr/share/ollama or /var/lib/ollama (component by component): the service's own store.
bool is_system_wide_ollama_root(const std::filesystem::path& root);

// Passes over one store root (manifests, shared-layer accounting, orphans); server_running marks the
// manifest entries Risky.
ScannerOutput scan_ollama_root(const std::filesystem::path& root, bool server_running);

}  // namespace tarnwell
