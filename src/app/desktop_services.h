// The desktop side of GuiServices: GTK's folder dialog, GIO's default handlers, the file manager over D-Bus.
// Every GTK/GIO call runs on the main thread; workers wait for it.
#pragma once
#include "platform/system/gui_services.h"

namespace tarnwell {

// The folder dialog service: one GTK folder dialog per call, shown from the main thread.
class FolderDialogService {
 public:
  std::optional<std::string> pick_folder(const std::string& title);
};

// The link-opening service.
class LinkService {
 public:
  std::expected<void, std::string> open_uri(const std::string& uri);
  void reveal_item(const std::string& absolute_path);
};

class DesktopServices final : public GuiServices {
 public:
  DesktopServices(FolderDialogService& dialogs, LinkService& links) : dialogs_(dialogs), links_(links) {}
  std::optional<std::string> pick_folder_dialog(const std::string& title) override {
    return dialogs_.pick_folder(title);
  }
  std::expected<void, std::string> open_uri(const std::string& uri) override { return links_.open_uri(uri); }
  void reveal_item(const std::string& absolute_path) override { links_.reveal_item(absolute_path); }

 private:
  FolderDialogService& dialogs_;
  LinkService& links_;
};

}  // namespace tarnwell
