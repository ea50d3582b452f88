// Text helpers: paths are bytes, records hold valid UTF-8.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwell {

// Each maximal invalid byte sequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

// Unicode simple case mapping of valid UTF-8 (run lossy_utf8 first on raw bytes).
std::string unicode_lower(std::string_view utf8);
std::string unicode_upper(std::string_view utf8);

// Every byte outside RFC 2396's unreserved set and '/' as %XX, '%' included (trash info files, file URIs).
std::string percent_encode_path(std::string_view bytes);

}  // namespace tarnwell
