#include "update/update.h"

#include <memory>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

namespace tarnwell {
namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// curl_global_init is not safe to race with other threads' first handles.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  CURL* handle = nullptr;
  std::string body;
  bool over_limit = false;
};

bool is_error_status(long code) { return code >= 400 && code <= 599; }

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const size_t n = size * count;
  long code = 0;
  curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &code);
  // The body of an error status is never read, so there is no point in downloading it.
  if (is_error_status(code)) return 0;
  if (sink.body.size() + n > kUpdateBodyLimit) {
    sink.over_limit = true;
    return 0;
  }
  sink.body.append(data, n);
  return n;
}

// "{description} at line {L} column {C}" from nlohmann's "[json.exception.parse_error.101] parse error at line L,
// column C: description".
std::string reader_message(const nlohmann::json::parse_error& e) {
  std::string_view what = e.what();
  constexpr std::string_view marker = "parse error at line ";
  const auto at = what.find(marker);
  const auto colon = what.find(": ", at == std::string_view::npos ? 0 : at);
  if (at == std::string_view::npos || colon == std::string_view::npos) return std::string(what);
  std::string_view position = what.substr(at + marker.size(), colon - at - marker.size());  // "L, column C"
  std::string_view description = what.substr(colon + 2);
  const auto comma = position.find(", column ");
  if (comma == std::string_view::npos) return std::string(what);
  return std::string(description) + " at line " + std::string(position.substr(0, comma)) + " column " +
         std::string(position.substr(comma + 9));
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> fetch_update_document(const std::string& endpoint,
                                                                         const UpdateFetchOptions& options) {
  init_curl_once();
  CurlHandle curl{curl_easy_init(), &curl_easy_cleanup};
  if (!curl) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  CURL* h = curl.get();

  BodySink sink;
  sink.handle = h;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // time-outs on a worker thread must not raise SIGALRM
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options.allow_plain_http ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kUpdateBodyLimit));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

  const CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  // An error status is known as soon as the final response's head arrived, whatever became of its body.
  if (is_error_status(code)) return std::unexpected("http status: " + std::to_string(code));
  if (rc != CURLE_OK) {
    if (sink.over_limit) return std::unexpected(std::string(curl_easy_strerror(CURLE_FILESIZE_EXCEEDED)));
    if (error_buffer[0] != '\0') return std::unexpected(std::string(error_buffer));
    return std::unexpected(std::string(curl_easy_strerror(rc)));
  }

  try {
    return nlohmann::ordered_json::parse(sink.body);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected("json: " + reader_message(e));
  }
}

std::expected<nlohmann::ordered_json, std::string> check_update() {
  return fetch_update_document(TARNWELL_UPDATE_ENDPOINT);
}

}  // namespace tarnwell
