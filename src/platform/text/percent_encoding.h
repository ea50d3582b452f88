// Paths as RFC 2396 escapes, for trash info files and file URIs: every byte outside the unreserved set and '/'
// is written "%XX", '%' included, and read back to the same bytes.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

std::string percent_encode_path(std::string_view bytes);

// Each "%XX" (hex digits of either case) becomes its byte, everything else stays. None for a broken escape or
// a NUL, written or encoded: no path holds one.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace tarnwell
