#include "scanner/mod.h"

namespace tarnwell {

std::vector<ScannerFn> default_scanners() { return {}; }

}  // namespace tarnwell
