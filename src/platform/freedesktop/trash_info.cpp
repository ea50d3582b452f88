/*
 * Reads and writes the text of a trash info file. parse_trash_info walks the text line by line,
 * tracking whether it is inside the "[Trash Info]" group, and keeps the first Path and
 * DeletionDate found there. trash_info_text writes the same three lines back, with the path
 * percent-encoded.
 */
#include "platform/freedesktop/trash_info.h"

#include "platform/text/percent_encoding.h"

namespace tarnwell {

TrashInfoFields parse_trash_info(std::string_view text) {
  TrashInfoFields f;
  bool in_group = false;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any later group header ends the group, so keys under "[Other]" are ignored; a second
      // "[Trash Info]" opens it again.
      in_group = line == "[Trash Info]";
      continue;
    }
    if (!in_group) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Only the first occurrence counts: a repeated Path= or DeletionDate= is passed over once its
    // field is set.
    if (key == "Path" && !f.path) f.path = std::string(value);
    if (key == "DeletionDate" && !f.date) f.date = std::string(value);
  }
  return f;
}

std::string trash_info_text(std::string_view recorded_path, std::string_view date) {
  return "[Trash Info]\nPath=" + percent_encode_path(recorded_path) + "\nDeletionDate=" + std::string(date) + "\n";
}

}  // namespace tarnwell
