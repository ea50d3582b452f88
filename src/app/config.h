// The application's fixed configuration: identity, window `main` and the page it shows. Built once at start.
#pragma once
#include <expected>
#include <span>
#include <string>

#include "app/embedded.h"
#include "app/page_assets.h"

namespace tarnwell {

struct WindowConfig {
  std::string label;
  std::string title;
  int width;
  int height;
  int min_width;
  int min_height;
};

struct AppConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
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
