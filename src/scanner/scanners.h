// The seven store scanners. Each takes nothing, never fails as a whole, and reports problems as lines.
#pragma once
#include "scanner/model.h"

namespace tarnwell {

ScannerOutput scan_ollama();
ScannerOutput scan_lmstudio();
ScannerOutput scan_huggingface();
ScannerOutput scan_whisper();
ScannerOutput scan_comfyui();
ScannerOutput scan_coding_caches();
ScannerOutput scan_custom();

}  // namespace tarnwell
