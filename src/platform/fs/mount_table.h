// The mount table of this process (/proc/self/mountinfo).
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

struct Mount {
  std::filesystem::path point;  // octal escapes ("\040") undone
  std::string type;
};

// Each well-formed line's mount point and file-system type, in table order; other lines are passed over.
std::vector<Mount> parse_mount_table(std::string_view text);
// The error is the system error text.
std::expected<std::vector<Mount>, std::string> read_mount_table();

// proc, sysfs, cgroup and the like, which never hold a trash.
bool pseudo_file_system(std::string_view type);

// The mount that path (absolute, in canonical form) lies on: the longest mount point that is path itself or a
// folder above it, compared by components; of equal ones the last listed, as a later mount hides an earlier.
// "/" when the table names none.
std::filesystem::path mount_point_of(const std::vector<Mount>& table, const std::filesystem::path& path);

}  // namespace tarnwell
