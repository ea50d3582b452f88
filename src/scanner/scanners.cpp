#include "scanner/scanners.h"

namespace tarnwell {

std::vector<ScannerFn> default_scanners() {
  return {scan_ollama, scan_lmstudio, scan_huggingface, scan_whisper, scan_comfyui, scan_coding_caches, scan_custom};
}

}  // namespace tarnwell
