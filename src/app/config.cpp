#include "app/config.h"

namespace tarnwell {

std::expected<AppConfig, std::string> build_app_config() {
  AppConfig config{
      .identifier = "com.tarnwell.app",
      .product_name = "Tarnwell",
      .version = TARNWELL_VERSION,
      .main = {.label = "main", .title = "Tarnwell", .width = 1100, .height = 700, .min_width = 900, .min_height = 500},
      .start_uri = {},
      .allowed_prefix = {},
      .scheme = {},
      .assets = PageAssets(embedded::page_files()),
      .icon = embedded::window_icon_rgba(),
  };
#ifdef TARNWELL_DEV_SERVER
  config.start_uri = "http://localhost:5173/";
  config.allowed_prefix = "http://localhost:5173/";
#else
  if (!config.assets.contains("/index.html"))
    return std::unexpected("the executable carries no page: /index.html is missing from the embedded files");
  config.scheme = "tarnwell";
  config.start_uri = "tarnwell://localhost/index.html";
  config.allowed_prefix = "tarnwell://localhost/";
#endif
  return config;
}

}  // namespace tarnwell
