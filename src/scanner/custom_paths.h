// The user-added folders, kept in data_dir/custom_paths.json as a JSON array of strings in the order added.
#pragma once
#include <expected>
#include <string>
#include <vector>

namespace tarnwell {

using CustomPathList = std::vector<std::string>;

// Any read or parse failure reads as an empty list.
CustomPathList load_custom_paths();
// Rewrites the whole file; "Cannot find home folder" without a home, else the system error text.
std::expected<void, std::string> save_custom_paths(const CustomPathList& paths);

}  // namespace tarnwell
