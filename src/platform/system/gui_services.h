// What command bodies need from the desktop: the app implements it with GTK/GIO, the harness with a script.
#pragma once
#include <expected>
#include <optional>
#include <string>

namespace tarnwell {

class GuiServices {
 public:
  virtual ~GuiServices() = default;
  // Shows the folder dialog and blocks the calling worker until it is answered; none when cancelled.
  // Never called on the main thread.
  virtual std::optional<std::string> pick_folder_dialog(const std::string& title) = 0;
  // Opens an address or a file URI with its default handler; the text is data, never a shell command.
  virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
  // Shows the item (an existing absolute path) selected in the file manager; failures of that are ignored.
  virtual void reveal_item(const std::string& absolute_path) = 0;
};

}  // namespace tarnwell
