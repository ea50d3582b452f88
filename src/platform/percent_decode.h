// The reverse of percent_encode_path (text.h): "%XX" escapes back to their bytes.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// Each "%XX" (hex digits of either case) becomes its byte, everything else stays. None for a broken escape or
// a NUL, written or encoded: no path holds one.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace tarnwell
