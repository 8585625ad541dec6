#pragma once
// The argument reader of the command convention: every wrapper reads its camelCase keys
// through it. Types are strict: an integer is never read from a text, a fraction or a boolean.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "util/json.hpp"

namespace orlix::shell {

// A refused argument; `what()` is the whole rejection text for the page.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text argument that names a file or folder. It is read like any text, but a NUL character
// is refused: the operating system would end the path there, so the path checked and the path
// used would differ.
struct PathText : std::string {
  using std::string::string;
  PathText() = default;
  explicit PathText(std::string s) : std::string(std::move(s)) {}
};

// The most elements a byte array argument may hold (pictures sent by the page: 50 MiB).
inline constexpr std::size_t kMaxByteArrayLength = 52'428'800;

namespace detail {
// "invalid type: {value}, expected {expected}", the value described as a JSON reader does.
std::string invalid_type(const Json& v, std::string_view expected);

// Converts one JSON value; answers the reader's reason on a wrong type.
template <class T>
std::optional<std::string> convert(const Json& v, T& out);
template <>
std::optional<std::string> convert<bool>(const Json& v, bool& out);
template <>
std::optional<std::string> convert<std::int64_t>(const Json& v, std::int64_t& out);
template <>
std::optional<std::string> convert<std::int32_t>(const Json& v, std::int32_t& out);
template <>
std::optional<std::string> convert<std::uint32_t>(const Json& v, std::uint32_t& out);
template <>
std::optional<std::string> convert<std::uint64_t>(const Json& v, std::uint64_t& out);
template <>
std::optional<std::string> convert<double>(const Json& v, double& out);
template <>
std::optional<std::string> convert<std::string>(const Json& v, std::string& out);
template <>
std::optional<std::string> convert<PathText>(const Json& v, PathText& out);
template <>
std::optional<std::string> convert<Json>(const Json& v, Json& out);
template <>
std::optional<std::string> convert<std::vector<std::int64_t>>(const Json& v, std::vector<std::int64_t>& out);
template <>
std::optional<std::string> convert<std::vector<std::string>>(const Json& v, std::vector<std::string>& out);
// Integers 0 to 255, at most `kMaxByteArrayLength` of them.
template <>
std::optional<std::string> convert<std::vector<std::uint8_t>>(const Json& v, std::vector<std::uint8_t>& out);
}  // namespace detail

class Args {
 public:
  Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

  // A required key: absent or null is a missing key.
  template <class T>
  T req(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) {
      throw ArgError(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                                 command_, command_, key));
    }
    T out{};
    if (auto reason = detail::convert<T>(*v, out)) fail(key, *reason);
    return out;
  }

  // An optional key: absent or null answers none.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    T out{};
    if (auto reason = detail::convert<T>(*v, out)) fail(key, *reason);
    return out;
  }

  const std::string& command() const { return command_; }

 private:
  const Json* find(std::string_view key) const;
  [[noreturn]] void fail(std::string_view key, const std::string& reason) const;

  std::string command_;
  const Json& args_;
};

}  // namespace orlix::shell
