// The application's fixed configuration: identity, window `main` and the page it shows. Built once at start.
#pragma once
#include <expected>
#include <span>
#include <string>

#include "app/embedded.h"
#include "app/page_assets.h"

namespace tarnwell {

// The application identifier: the single-instance guard's bus name, the name of the desktop entry and of the
// icon, and the program name, which Wayland compositors take as the window's app id.
inline constexpr const char* kAppId = "com.tarnwell.app";
// The X11 window class, which the desktop entry's StartupWMClass names.
inline constexpr const char* kWindowClass = "Tarnwell";
// The web view's data and cache folder names, under the user's data and cache folders.
inline constexpr const char* kWebDataFolder = "tarnwell";

struct WindowConfig {
  const char* label;
  const char* title;
  int width;
  int height;
  int min_width;
  int min_height;
};

struct AppConfig {
  WindowConfig main;
  // What the window loads, and the prefix every navigation of the web view must start with.
  std::string start_uri;
  std::string allowed_prefix;
  // Serves the custom scheme; empty when the page comes from the development server.
  std::string scheme;
  PageAssets assets;
  std::span<const unsigned char, embedded::icon_bytes> icon;
};

// Fails when the executable carries no entry page.
std::expected<AppConfig, std::string> build_app_config();

}  // namespace tarnwell
