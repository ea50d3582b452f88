// File-name tests the scanners share.
#pragma once
#include <span>
#include <string_view>

namespace tarnwell {

// The name without its last extension; a name whose only dot leads it has no extension.
std::string_view file_stem(std::string_view name);

// Whether the name, lower-cased with Unicode case mapping, ends with one of the endings (given in lower case).
// Takes raw bytes or text: bytes that are not UTF-8 compare as U+FFFD.
bool ends_with_any(std::string_view name, std::span<const std::string_view> endings);

}  // namespace tarnwell
