// Window `main`: the GTK window, its web view and the page it may show.
#pragma once
#include <expected>
#include <string>

#include <gtk/gtk.h>

#include "app/bridge.h"
#include "app/config.h"

namespace tarnwell {

// Creates the web context and registers the page's scheme; must come before any JavaScriptCore context exists.
std::expected<void, std::string> prepare_web_context(const AppConfig& config);
// Creates window `main`, shows it and loads the page into it.
std::expected<GtkWindow*, std::string> create_main_window(GtkApplication* app, const AppConfig& config,
                                                          CommandBridge& bridge);
// The window labelled `label`, or null.
GtkWindow* find_window(GtkApplication* app, const std::string& label);

}  // namespace tarnwell
