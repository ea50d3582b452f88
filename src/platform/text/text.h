// Text helpers: paths are bytes, records hold valid UTF-8. Case mapping and white space follow the Unicode
// Character Database the tables in case_tables.inc were generated from.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwell {

// Each maximal invalid byte sequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

void append_utf8(std::string& out, char32_t code_point);

// Character boundaries of UTF-8 bytes: a position that is the end or does not hold a continuation byte.
// The last boundary at or before pos, and the first at or after it (pos is clamped to the size).
std::size_t boundary_before(std::string_view text, std::size_t pos);
std::size_t boundary_after(std::string_view text, std::size_t pos);
// The first n characters of the text.
std::string_view first_characters(std::string_view text, std::size_t n);

// Full Unicode case mapping (multi-character mappings and Final_Sigma included, no language rules).
// Bytes that are not UTF-8 become U+FFFD.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);
// The one-to-one upper-case mapping, as file systems that ignore case compare names.
std::string simple_upper(std::string_view text);
// The first character upper-cased with the full mapping, the rest unchanged.
std::string upper_first(std::string_view text);

// The White_Space property, and valid UTF-8 with such characters cut from both ends.
bool is_white_space(char32_t code_point);
std::string_view trim_white_space(std::string_view text);

}  // namespace tarnwell
