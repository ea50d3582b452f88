// Large model files lying loose in Downloads, Documents and Desktop.
#pragma once
#include <string>
#include <unordered_set>

#include "scanner/model.h"

namespace tarnwell {

inline constexpr std::uint64_t LOOSE_MIN_BYTES = 10'000'000ULL;

ScannerOutput scan_loose(const std::unordered_set<std::string>& claimed_paths);

}  // namespace tarnwell
