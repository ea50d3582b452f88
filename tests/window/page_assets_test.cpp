// The embedded table as the build makes it from the probe page: every file comes back byte for byte, with
// its content type, and nothing else is served.
#include "app/page_assets.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using tarnwell::PageAssets;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PageAssets, EveryFileOfThePageFolderRoundTrips) {
  PageAssets assets(tarnwell::embedded::page_files());
  std::size_t seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(TARNWELL_PROBE_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::string key = "/";
    key += entry.path().lexically_relative(TARNWELL_PROBE_DIR).generic_string();
    SCOPED_TRACE(key);
    auto found = assets.lookup(key);
    ASSERT_TRUE(found.has_value());
    ASSERT_TRUE(found->has_value()) << found->error();
    EXPECT_EQ((*found)->body, slurp(entry.path()));
    ++seen;
  }
  EXPECT_EQ(seen, tarnwell::embedded::page_files().size());
}

TEST(PageAssets, ServesTheEntryPageAtTheRootAndNothingOutsideTheTable) {
  PageAssets assets(tarnwell::embedded::page_files());
  auto root = assets.lookup("/");
  ASSERT_TRUE(root && *root);
  EXPECT_EQ((*root)->content_type, "text/html");
  EXPECT_EQ((*root)->body, slurp(fs::path(TARNWELL_PROBE_DIR) / "index.html"));
  for (const char* path : {"", "/missing.js", "/assets", "/assets/", "/INDEX.HTML", "/index.html/", "/../index.html",
                           "/assets/../index.html", "index.html", "//index.html"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(assets.lookup(path).has_value());
  }
}

TEST(PageAssets, ContentTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  for (const auto& c : std::to_array<Case>({
           {"/index.html", "text/html"},
           {"/assets/index-BMwO5wVX.js", "text/javascript"},
           {"/assets/chunk.mjs", "text/javascript"},
           {"/assets/index-BgTKNgim.css", "text/css"},
           {"/assets/logo.SVG", "image/svg+xml"},
           {"/assets/font.woff2", "font/woff2"},
           {"/favicon.ico", "image/x-icon"},
           {"/assets/data.bin", "application/octet-stream"},
           {"/assets/noext", "application/octet-stream"},
           {"/assets.d/noext", "application/octet-stream"},
       })) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(tarnwell::content_type_for(c.path), c.type);
  }
}

TEST(PageAssets, BrokenEntryIsAnErrorNotAPage) {
  static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  const std::array<tarnwell::embedded::File, 1> files{{{"/index.html", garbage, 10}}};
  PageAssets assets(files);
  auto found = assets.lookup("/index.html");
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(found->has_value());
}

TEST(WindowIcon, IsTheApplicationIconAs32x32Rgba) {
  auto icon = tarnwell::embedded::window_icon_rgba();
  GError* err = nullptr;
  GdkPixbuf* png = gdk_pixbuf_new_from_file(TARNWELL_ICON_PNG, &err);
  ASSERT_NE(png, nullptr) << (err ? err->message : "");
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
  const guchar* px = gdk_pixbuf_read_pixels(png);
  int stride = gdk_pixbuf_get_rowstride(png);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32 * 4; ++x) ASSERT_EQ(icon[y * 128 + x], px[y * stride + x]) << x / 4 << "," << y;
  g_object_unref(png);
  EXPECT_EQ(icon[3], 0) << "the rounded corner is transparent";
  EXPECT_EQ(icon[(16 * 32 + 16) * 4 + 3], 255) << "the middle is opaque";
}

}  // namespace
