// The text of a trash info file ("[Trash Info]" with Path= and DeletionDate=).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

struct TrashInfoFields {
  std::optional<std::string> path;  // still percent-encoded
  std::optional<std::string> date;
};

// The first Path= and DeletionDate= of the "[Trash Info]" group; comments, other groups and lines without '='
// are passed over, "\r\n" line ends are fine. Never fails: what is missing stays none.
TrashInfoFields parse_trash_info(std::string_view text);

// The file for a recorded path (raw bytes, percent-encoded here) and a DeletionDate.
std::string trash_info_text(std::string_view recorded_path, std::string_view date);

}  // namespace tarnwell
