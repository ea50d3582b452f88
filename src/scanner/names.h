// File names the scanners share: the tests on them and the ids made of them.
#pragma once
#include <span>
#include <string>
#include <string_view>

namespace tarnwell {

// The name without its last extension; a name whose only dot leads it has no extension.
std::string_view file_stem(std::string_view name);

// Whether the name, lower-cased with Unicode case mapping, ends with one of the endings (given in lower case).
// Takes raw bytes or text: bytes that are not UTF-8 compare as U+FFFD.
bool ends_with_any(std::string_view name, std::span<const std::string_view> endings);

// prefix + the stem of the file name (text) lower-cased with Unicode case mapping, each character of
// `replaced` in it turned into "_".
std::string model_id(std::string_view prefix, std::string_view file_name, std::string_view replaced = " ");

}  // namespace tarnwell
