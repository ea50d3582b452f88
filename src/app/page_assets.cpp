#include "app/page_assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace tarnwell {
namespace {

constexpr auto kTypes = std::to_array<std::pair<std::string_view, std::string_view>>({
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain"},
});

std::string_view extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  auto ext = extension(path);
  for (const auto& [suffix, type] : kTypes) {
    if (std::ranges::equal(ext, suffix,
                           [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; }))
      return type;
  }
  return "application/octet-stream";
}

const embedded::File* PageAssets::find(std::string_view path) const {
  if (path == "/") path = "/index.html";
  for (const auto& f : files_)
    if (f.path == path) return &f;
  return nullptr;
}

bool PageAssets::contains(std::string_view path) const { return find(path) != nullptr; }

std::optional<std::expected<PageAsset, std::string>> PageAssets::lookup(std::string_view path) const {
  const auto* file = find(path);
  if (!file) return std::nullopt;
  std::string body(file->size, '\0');
  std::size_t decoded = body.size();
  auto result = BrotliDecoderDecompress(file->brotli.size(), file->brotli.data(), &decoded,
                                        reinterpret_cast<std::uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file->size)
    return std::unexpected("embedded file " + std::string(file->path) + " does not decompress");
  return PageAsset{std::string(content_type_for(file->path)), std::move(body)};
}

}  // namespace tarnwell
