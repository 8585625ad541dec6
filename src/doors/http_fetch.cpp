/*
 * Downloads an address with libcurl and hands the body to the caller's sink piece by piece,
 * without keeping it. `http_get` checks the address, sets the limits and blocks in
 * `curl_easy_perform`, which calls `Transfer::on_write` for each piece. The first piece triggers
 * `start`, which checks the status and tells the sink the length before any data. Whatever stops
 * the transfer from this side leaves its reason in `error`, which `http_get` reports ahead of
 * libcurl's own.
 */
#include "doors/http_fetch.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace orlix::doors {

namespace {

// Global setup runs once per process, even when several threads make their first transfer
// together.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one transfer. It borrows the limits and the sink, which `http_get` keeps alive
// because the transfer ends before it returns.
struct Transfer {
  CURL* curl = nullptr;
  const FetchLimits* limits = nullptr;
  const FetchSink* sink = nullptr;
  bool started = false;
  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;
  std::string error;  // set when we stopped the transfer ourselves

  // Runs once the status line and headers of the final answer are in.
  bool start() {
    started = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    // Redirects are followed, so this is the last answer's status. A 404 ends as "HTTP 404" and
    // its error page never reaches the sink.
    if (code < 200 || code > 299) {
      error = fmt::format("HTTP {}", code);
      return false;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // libcurl gives -1 when the server announced no length; `length` then stays empty and
    // `cap_without_length` applies.
    if (announced >= 0) length = static_cast<std::uint64_t>(announced);
    if (sink->started) {
      if (auto r = sink->started(length); !r) {
        error = r.error();
        return false;
      }
    }
    return true;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t n = size * count;
    // Returning a count other than `n` makes libcurl abort the transfer.
    if (!self->started && !self->start()) return 0;
    self->received += n;
    // Checked before the sink sees the piece: with 100 bytes announced, pieces of 60 and 50 make
    // 110, and the second is refused whole.
    if (self->length && self->received > *self->length) {
      self->error = fmt::format("more bytes than the announced {}", *self->length);
      return 0;
    }
    if (!self->length && self->received > self->limits->cap_without_length) {
      self->error = fmt::format("more than {} bytes", self->limits->cap_without_length);
      return 0;
    }
    if (auto r = self->sink->chunk(std::string_view(data, n)); !r) {
      self->error = r.error();
      return 0;
    }
    return n;
  }
};

}  // namespace

std::expected<void, std::string> http_get(const std::string& url, const FetchLimits& limits, const FetchSink& sink) {
  if (!url_allowed(url, limits.policy)) return std::unexpected(fmt::format("refused address {}", url));
  ensure_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected("cannot start an HTTP transfer");
  Transfer t;
  t.curl = curl.get();
  t.limits = &limits;
  t.sink = &sink;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The first address was checked against the policy above; a redirect may only lead to HTTPS,
  // so that plain HTTP never leaves the loopback address.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, limits.policy == UrlPolicy::HttpsOnly ? "https" : "https,http");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for its timeouts, which is needed when transfers run on
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
  // A limit of zero or less is not set, which leaves libcurl's default in force.
  if (limits.connect_timeout_s > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  if (limits.total_timeout_s > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.total_timeout_s);
  if (limits.low_speed_time_s > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_s);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.low_speed_time_s);
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  CURLcode rc = curl_easy_perform(c);
  // Comes first because an abort from `on_write` also makes `rc` a general write error, which
  // would hide the real reason.
  if (!t.error.empty()) return std::unexpected(t.error);
  if (rc != CURLE_OK) return std::unexpected(std::string(detail[0] != '\0' ? detail : curl_easy_strerror(rc)));
  // An empty body never reached the write callback.
  if (!t.started && !t.start()) return std::unexpected(t.error);
  return {};
}

}  // namespace orlix::doors
