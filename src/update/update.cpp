#include "update/update.h"

#include <memory>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

#include "platform/text/json.h"
#include "platform/text/text.h"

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
// column C: description". The description may quote invalid bytes of the body, so it is made valid UTF-8.
std::string reader_message(std::string_view what) {
  constexpr std::string_view marker = "parse error at line ";
  constexpr std::string_view column = ", column ";
  const auto at = what.find(marker);
  const auto colon = at == std::string_view::npos ? at : what.find(": ", at);
  const auto comma = colon == std::string_view::npos ? colon : what.find(column, at);
  if (comma == std::string_view::npos || comma > colon) return lossy_utf8(what);
  const auto line = what.substr(at + marker.size(), comma - at - marker.size());
  const auto col = what.substr(comma + column.size(), colon - comma - column.size());
  return lossy_utf8(std::string(what.substr(colon + 2)) + " at line " + std::string(line) + " column " +
                    std::string(col));
}

// Deeper documents are refused: writing the answer recurses once per level, so a body of a few hundred
// kilobytes of "[" would overflow the worker's stack.
constexpr int kMaxDepth = 128;

// Line and column (from 1) of the first bracket that opens level kMaxDepth + 1, strings skipped.
std::pair<std::size_t, std::size_t> too_deep_position(std::string_view text) {
  std::size_t line = 1, col = 0;
  int depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    ++col;
    if (c == '\n') {
      ++line;
      col = 0;
    }
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return {line, col};
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return {line, col};
}

// Thrown by the parser's callback at the first bracket past kMaxDepth, so the rest is not read.
struct TooDeep {};

// The whole text as one JSON value (white space around it allowed), or the reader's message.
std::expected<Json, std::string> read_json(std::string_view text) {
  const auto refuse_deeper = [](int depth, Json::parse_event_t event, Json&) {
    // depth counts the levels above the bracket that opens here.
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && depth >= kMaxDepth) throw TooDeep{};
    return true;
  };
  try {
    return Json::parse(text, refuse_deeper);
  } catch (const TooDeep&) {
    const auto [line, col] = too_deep_position(text);
    return std::unexpected("recursion limit exceeded at line " + std::to_string(line) + " column " +
                           std::to_string(col));
  } catch (const Json::exception& e) { return std::unexpected(reader_message(e.what())); }
}

}  // namespace

std::expected<Json, std::string> fetch_update_document(const std::string& endpoint, const UpdateFetchOptions& options) {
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
    if (error_buffer[0] != '\0') return std::unexpected(lossy_utf8(error_buffer));
    return std::unexpected(std::string(curl_easy_strerror(rc)));
  }

  auto document = read_json(sink.body);
  if (!document) return std::unexpected("json: " + document.error());
  return document;
}

static_assert(std::string_view(TARNWELL_UPDATE_ENDPOINT).starts_with("https://") &&
                  std::string_view(TARNWELL_UPDATE_ENDPOINT).ends_with("/version.json"),
              "TARNWELL_UPDATE_ENDPOINT must be an https address of /version.json");

UpdateEndpoint built_in_update_endpoint() { return {.address = TARNWELL_UPDATE_ENDPOINT, .options = {}}; }

std::expected<Json, std::string> check_update(const UpdateEndpoint& endpoint) {
  return fetch_update_document(endpoint.address, endpoint.options);
}

}  // namespace tarnwell
