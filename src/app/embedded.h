// The page's files and the window icon, carried inside the executable. The table is generated at build time
// by tools/embed_page.cpp from dist/ and icons/32x32.png.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

namespace tarnwell::embedded {

struct File {
  std::string_view path;                  // absolute key: "/index.html", "/assets/index-….js"
  std::span<const unsigned char> brotli;  // the file, Brotli-compressed
  std::size_t size;                       // its length once decompressed
};

inline constexpr std::size_t icon_side = 32;
inline constexpr std::size_t icon_bytes = icon_side * icon_side * 4;

std::span<const File> page_files();
// Unpremultiplied RGBA, rows top to bottom.
std::span<const unsigned char, icon_bytes> window_icon_rgba();

}  // namespace tarnwell::embedded
