/*
 * Asks the local plug-in for a sign of life with a single blocking libcurl request and reduces the
 * outcome to true or false. The header callback records the status and aborts the transfer once
 * the final headers are in, so the caller must read one particular curl error as success.
 */
#include "unreal/plugin_ping.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

namespace orlix::unreal {
namespace {

struct Headers {
  long status = 0;
  bool complete = false;
};

// Stops the transfer at the blank line that ends a final answer's headers: only the status
// counts, and a peer that then sends a body slowly (or never) costs nothing.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<Headers*>(user);
  const std::string_view line(data, size * count);
  // A new status line replaces the last status. In `HTTP/1.1 204 No Content` the three characters
  // after the first space give 204.
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4)
      headers->status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
  } else if ((line == "\r\n" || line == "\n") && headers->status >= 200) {
    headers->complete = true;
    return 0;
  }
  return size * count;
}

size_t refuse_body(char*, size_t, size_t, void*) { return 0; }

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

bool plugin_answers(std::uint16_t port, std::chrono::milliseconds limit) {
  static std::once_flag init;
  // Global initialisation must happen before any handle exists, and once even if several threads
  // ping together.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return false;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/ping";
  Headers headers;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  // Keeps curl from using signals for timeouts, which would be unsafe in a program with threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &refuse_body);
  const CURLcode rc = curl_easy_perform(c);
  // Returning 0 from `on_header` makes curl report a write error; `complete` tells that deliberate
  // stop from a real failure.
  const bool heard = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && headers.complete);
  return heard && headers.status >= 200 && headers.status <= 299;
}

}  // namespace orlix::unreal
