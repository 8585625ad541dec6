#pragma once
// The request head of the loopback door's HTTP/1.1: request line and header fields, read
// strictly. Anything a browser, fetch or curl would not send (folded lines, control bytes,
// spaces in the target, a transfer coding) is refused rather than guessed at.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::doors {

// Sizes of a request head the door accepts.
inline constexpr std::size_t kMaxRequestHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxRequestHeaders = 100;

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;
  std::string target;     // as sent: path and query, percent-encoding kept
  std::string raw_path;   // the target up to '?'
  std::string path;       // raw_path percent-decoded
  std::string query;      // after '?', as sent
  int minor_version = 1;  // HTTP/1.x
  std::vector<HttpHeader> headers;
  std::optional<std::uint64_t> content_length;

  // The first field of that name, compared without regard to ASCII letter case.
  const std::string* header(std::string_view name) const;
  std::string header_or_empty(std::string_view name) const;
  // A query parameter's percent-decoded value; none when absent, malformed or given more than
  // once (which of two values was meant is not guessed).
  std::optional<std::string> query_param(std::string_view name) const;
  // How many times the query names the parameter.
  std::size_t query_count(std::string_view name) const;
  // Whether the connection stays open after the answer.
  bool keep_alive() const;
};

// Parses a request head, without its closing empty line. Answers the request, or the status
// to refuse it with: 400 (malformed), 501 (a transfer coding), 505 (not HTTP/1.x).
std::expected<HttpRequest, int> parse_request_head(std::string_view head);

}  // namespace orlix::doors
