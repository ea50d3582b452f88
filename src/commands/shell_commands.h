// The shell's own commands: revealing a file, opening a link, the custom-folder list, the folder picker and the
// report on the Desktop. The immediate ones run on the main thread; pick_folder and save_report block a worker.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/gui_services.h"

namespace tarnwell {

// Shows the item (made absolute against the current folder; it must exist, a dangling link counts) selected in
// the file manager. Fails with "Cannot show the file: {err}"; nothing is shown then.
std::expected<void, std::string> reveal_in_finder(GuiServices& gui, const std::string& path);
// Opens a text that starts with "https://" or "mailto:" (bytes, case-sensitive) with its default handler;
// anything else fails with "Only https and mailto links can be opened".
std::expected<void, std::string> open_external(GuiServices& gui, const std::string& url);
std::string platform_name();

// The list as stored; an unreadable file reads as empty.
std::vector<std::string> get_custom_paths();
// Appends path unless an entry equals it byte for byte (then nothing is written).
std::expected<void, std::string> add_custom_path(const std::string& path);
// Drops every entry equal to path and always rewrites the list.
std::expected<void, std::string> remove_custom_path(const std::string& path);

// The folder dialog with this title; the chosen path as valid UTF-8, none when cancelled. Blocks the calling
// worker; never call it on the main thread.
std::optional<std::string> pick_folder_dialog(GuiServices& gui, const std::string& title);
std::optional<std::string> pick_folder(GuiServices& gui);

// Writes content to tarnwell-report.md on the Desktop (the XDG Desktop, else home/Desktop) and opens it with its
// default handler, whose failure is ignored. The file is replaced by a rename from a new file beside it, so a
// failed write leaves the previous report whole and a link at the report's name is replaced, never followed.
// Returns the file's path; fails with "Cannot find the Desktop folder" or the system's error text.
std::expected<std::string, std::string> save_report(GuiServices& gui, const std::string& content);

}  // namespace tarnwell
