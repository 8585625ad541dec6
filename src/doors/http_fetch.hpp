#pragma once
// One HTTP GET through libcurl, streamed to the caller chunk by chunk, within the limits the
// updater sets: an address its policy allows, at most 10 redirects and those to HTTPS only,
// time-outs, a slowest rate, and no byte past the announced length (or a cap without one).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "doors/update_manifest.hpp"

namespace orlix::doors {

struct FetchLimits {
  long connect_timeout_s = 0;            // 0: libcurl's own
  long total_timeout_s = 0;              // 0: none
  long low_speed_bytes_per_s = 0;        // with `low_speed_time_s`: abort below this rate...
  long low_speed_time_s = 0;             // ...kept up for this long
  std::uint64_t cap_without_length = 0;  // most bytes taken when no Content-Length is sent
  UrlPolicy policy = UrlPolicy::HttpsOnly;
};

struct FetchSink {
  // Once the answer's status is known to be 2xx: its Content-Length, when sent.
  std::function<std::expected<void, std::string>(std::optional<std::uint64_t> content_length)> started;
  // Every piece of the body, in order; an error stops the transfer with that text.
  std::function<std::expected<void, std::string>(std::string_view chunk)> chunk;
};

// Fetches `url`; answers the sink's own error, "HTTP {code}", "more bytes than the announced
// {n}", "more than {n} bytes" or libcurl's text for a failed transfer.
std::expected<void, std::string> http_get(const std::string& url, const FetchLimits& limits, const FetchSink& sink);

}  // namespace orlix::doors
