// The update check: one GET of the vendor's version document, handed on as JSON without being read.
#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnwell {

inline constexpr std::size_t kUpdateBodyLimit = 10 * 1024 * 1024;

struct UpdateFetchOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{60'000};
  // The build's endpoint is https; plain http is only for loopback test servers.
  bool allow_plain_http = false;
};

// One GET of endpoint, nothing added to the request. Redirects are followed only to https addresses and TLS
// peers are verified against the system's CA store. Fails with "http status: {code}" for a final status from
// 400 to 599, the client's own error text when the exchange breaks (a body over kUpdateBodyLimit included), or
// "json: {reader's message}" when the body is not exactly one JSON value.
std::expected<nlohmann::ordered_json, std::string> fetch_update_document(const std::string& endpoint,
                                                                         const UpdateFetchOptions& options = {});

// Where the update check asks: the build's https address, or a loopback test server.
struct UpdateEndpoint {
  std::string address;
  UpdateFetchOptions options;
};

// The endpoint fixed when the program was built.
UpdateEndpoint built_in_update_endpoint();

// fetch_update_document of the endpoint.
std::expected<nlohmann::ordered_json, std::string> check_update(const UpdateEndpoint& endpoint);

}  // namespace tarnwell
