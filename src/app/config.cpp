#include "app/config.h"

namespace tarnwell {
namespace {

#ifdef TARNWELL_DEV_SERVER
constexpr const char* kStartUri = "http://localhost:5173/";
constexpr const char* kAllowedPrefix = "http://localhost:5173/";
constexpr const char* kScheme = "";
#else
constexpr const char* kStartUri = "tarnwell://localhost/index.html";
constexpr const char* kAllowedPrefix = "tarnwell://localhost/";
constexpr const char* kScheme = "tarnwell";
#endif

}  // namespace

std::expected<AppConfig, std::string> build_app_config() {
  PageAssets assets(embedded::page_files());
#ifndef TARNWELL_DEV_SERVER
  if (!assets.contains("/index.html"))
    return std::unexpected("the executable carries no page: /index.html is missing from the embedded files");
#endif
  return AppConfig{
      .main = {.label = "main", .title = "Tarnwell", .width = 1100, .height = 700, .min_width = 900, .min_height = 500},
      .start_uri = kStartUri,
      .allowed_prefix = kAllowedPrefix,
      .scheme = kScheme,
      .assets = std::move(assets),
      .icon = embedded::window_icon_rgba(),
  };
}

}  // namespace tarnwell
