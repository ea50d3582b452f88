// Answers the web view's requests for the page's own origin from the embedded table.
#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/embedded.h"

namespace tarnwell {

struct PageAsset {
  std::string content_type;
  std::string body;
};

class PageAssets {
 public:
  explicit PageAssets(std::span<const embedded::File> files) : files_(files) {}

  // None when the path is not in the table; "/" is the entry page. The error is a broken table entry.
  std::optional<std::expected<PageAsset, std::string>> lookup(std::string_view path) const;
  bool contains(std::string_view path) const;

 private:
  const embedded::File* find(std::string_view path) const;
  std::span<const embedded::File> files_;
};

// The MIME type for a file name by its extension; application/octet-stream when unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace tarnwell
