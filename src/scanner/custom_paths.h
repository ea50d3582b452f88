// The user-added folders, kept in data_dir/custom_paths.json as a JSON array of strings in the order added.
#pragma once
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace tarnwell {

using CustomPathList = std::vector<std::string>;

// Any read or parse failure reads as an empty list.
CustomPathList load_custom_paths();
// Rewrites the whole file; "Cannot find home folder" without a home, else the system error text. A file that
// does not read as a list is set aside first, so the folders it may hold are not lost.
std::expected<void, std::string> save_custom_paths(const CustomPathList& paths);
// Loads the list, lets change edit it and saves it when change says so, all under the list's lock, so that two
// changes at once (of this or another process) never lose one another's folders. The error is the lock's or
// the save's.
std::expected<void, std::string> change_custom_paths(const std::function<bool(CustomPathList&)>& change);

}  // namespace tarnwell
