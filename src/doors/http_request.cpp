/*
 * Turns the text of a request head into an `HttpRequest`, or into the status to refuse it with.
 * `parse_request_head` cuts the text at each CRLF, hands the first line to `parse_request_line`
 * and checks the rest as header fields; the first fault ends the parse, so no half-filled request
 * gets out. The lookups then work on the stored strings: header names are matched in `headers`,
 * while query parameters are searched in the raw `query` on every call and decoded only when
 * found.
 */
#include "doors/http_request.hpp"

#include "doors/url.hpp"
#include "util/ascii.hpp"

namespace orlix::doors {

namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || ascii::is_digit(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

// The cast matters where `char` is signed: a UTF-8 byte such as 0xC3 would be negative there, fall
// below 0x20 and be taken for a control character.
bool is_control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// At most 18 digits are taken, so the sum cannot overflow: 999999999999999999 is below 2^64, about
// 1.8e19. Leading zeros count towards the 18, and a sign or a list such as "5, 5" is refused.
std::optional<std::uint64_t> parse_length(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (!ascii::is_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// For "GET /a%20b?x=1 HTTP/1.1" this stores the target "/a%20b?x=1", raw_path "/a%20b", path "/a
// b" and query "x=1". `req` may be partly filled when an error is returned, so the caller has to
// drop it then.
std::expected<void, int> parse_request_line(std::string_view line, HttpRequest& req) {
  const auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return std::unexpected(400);
  const auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return std::unexpected(400);
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // A third space in the line lands in here and fails the version check below.
  const std::string_view version = line.substr(sp2 + 1);
  for (char c : method)
    if (!is_tchar(c)) return std::unexpected(400);
  // `front()` needs a non-empty target, which the `sp2 == sp1 + 1` test above guarantees.
  if (target.front() != '/') return std::unexpected(400);
  for (char c : target)
    if (is_control(c) || c == ' ' || c == '#') return std::unexpected(400);
  if (version.size() != 8 || !version.starts_with("HTTP/") || !ascii::is_digit(version[5]) || version[6] != '.' ||
      !ascii::is_digit(version[7]))
    return std::unexpected(400);
  // The form is checked first, so "HTTP/2.0" gets 505 but "HTTP/2" gets 400.
  if (version[5] != '1') return std::unexpected(505);

  req.method = method;
  req.target = target;
  req.minor_version = version[7] - '0';
  const auto q = target.find('?');
  // Without a '?' `q` is npos, and `substr` then takes the whole target.
  req.raw_path = target.substr(0, q);
  if (q != std::string_view::npos) req.query = target.substr(q + 1);
  auto decoded = percent_decode(req.raw_path);
  if (!decoded) return std::unexpected(400);
  req.path = std::move(*decoded);
  return {};
}

}  // namespace

// The pointer leads into `headers`: it is valid only while the request lives and the vector is
// unchanged.
const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& h : headers)
    if (ascii::iequals(h.name, name)) return &h.value;
  return nullptr;
}

std::string HttpRequest::header_or_empty(std::string_view name) const {
  const std::string* v = header(name);
  return v != nullptr ? *v : std::string();
}

namespace {

// Calls `fn(value or none)` for each `name=value` (or bare `name`) of the query, in order.
template <class F>
void each_query_value(std::string_view query, std::string_view name, F fn) {
  std::string_view rest = query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    // Names are compared as sent, without decoding: "%61=1" is not found under "a". A pair without
    // '=' is compared whole.
    if (pair.substr(0, eq) != name) continue;
    fn(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
  }
}

}  // namespace

std::optional<std::string> HttpRequest::query_param(std::string_view name) const {
  std::optional<std::string_view> found;
  std::size_t count = 0;
  each_query_value(query, name, [&](std::string_view value) {
    if (++count == 1) found = value;
  });
  // The count goes on past the first match so that "a=1&a=2" is told apart from "a=1".
  if (count != 1) return std::nullopt;
  // A bare "a" and "a=" both end here and give an empty string, not none.
  if (found->empty()) return std::string();
  return percent_decode(*found);
}

std::size_t HttpRequest::query_count(std::string_view name) const {
  std::size_t count = 0;
  each_query_value(query, name, [&](std::string_view) { ++count; });
  return count;
}

bool HttpRequest::keep_alive() const {
  // HTTP/1.0 clients are answered once; every other request keeps the connection unless it
  // says "close".
  if (minor_version == 0) return false;
  const std::string* connection = header("Connection");
  if (connection == nullptr) return true;
  std::string_view rest = *connection;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    // The field is a comma-separated list, so "keep-alive, Close" closes the connection too.
    if (ascii::iequals(trim_ows(rest.substr(0, comma)), "close")) return false;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return true;
}

std::expected<HttpRequest, int> parse_request_head(std::string_view head) {
  HttpRequest req;
  auto eol = head.find("\r\n");
  if (auto r = parse_request_line(head.substr(0, eol), req); !r) return std::unexpected(r.error());
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  while (!rest.empty()) {
    eol = rest.find("\r\n");
    const std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    // A line that begins with white space continues the previous field (obsolete folding):
    // refused, as is any field without a name.
    const auto colon = line.find(':');
    // An empty line has no colon and is refused here as well, which is why the head must come
    // without its closing one.
    if (colon == std::string_view::npos || colon == 0) return std::unexpected(400);
    const std::string_view name = line.substr(0, colon);
    // White space is no token character, so "Host : x" is refused.
    for (char c : name)
      if (!is_tchar(c)) return std::unexpected(400);
    const std::string_view value = trim_ows(line.substr(colon + 1));
    for (char c : value)
      if (is_control(c) && c != '\t') return std::unexpected(400);
    // Tested before the push: the 100th field is still stored, the 101st is refused.
    if (req.headers.size() == kMaxRequestHeaders) return std::unexpected(400);
    req.headers.push_back({std::string(name), std::string(value)});

    if (ascii::iequals(name, "Content-Length")) {
      auto n = parse_length(value);
      // A repeated length passes only when it is the same number; two different ones would leave
      // the end of the body in doubt.
      if (!n || (req.content_length && *req.content_length != *n)) return std::unexpected(400);
      req.content_length = n;
    } else if (ascii::iequals(name, "Transfer-Encoding")) {
      return std::unexpected(501);
    }
  }
  return req;
}

}  // namespace orlix::doors
