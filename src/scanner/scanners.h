// The seven store scanners. Each takes nothing, never fails as a whole, and reports problems as lines.
#pragma once
#include <functional>
#include <vector>

#include "scanner/model.h"

namespace tarnwell {

ScannerOutput scan_ollama();
ScannerOutput scan_lmstudio();
ScannerOutput scan_huggingface();
ScannerOutput scan_whisper();
ScannerOutput scan_comfyui();
ScannerOutput scan_coding_caches();
ScannerOutput scan_custom();

using ScannerFn = std::function<ScannerOutput()>;
// The seven in start and join order: Ollama, LM Studio, Hugging Face, Whisper, ComfyUI, coding caches, custom
// folders.
std::vector<ScannerFn> default_scanners();

}  // namespace tarnwell
