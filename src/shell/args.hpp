#pragma once
// The argument reader of the command convention: every wrapper reads its camelCase keys
// through it. Types are strict: an integer is never read from a text, a fraction or a boolean.
// A record (a type with `describe()`, util/record.hpp) is read by its description: an object
// by key (other keys ignored) or an array of its fields in description order; a `std::optional`
// field may be absent or null, any other is required.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "util/json.hpp"
#include "util/record.hpp"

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

// Converts one JSON value; answers the reader's reason on a wrong type. Scalars have their own
// converters (below); a vector is read item by item, a record by its description.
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
template <class T>
std::optional<std::string> read_sequence(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    if (auto r = convert<T>(e, item)) return r;
    out.push_back(std::move(item));
  }
  return std::nullopt;
}

// The record's JSON type and, for the array form, its length: `count` elements, or at least
// `required` of them when the fields after those were appended to the record.
std::optional<std::string> open_record(const Json& v, const char* name, std::size_t required, std::size_t count,
                                       bool tuple);

// One field of a record: an optional one may be absent or null; a required one that is absent
// fails naming it, a null one fails as a value of the wrong type.
template <class M>
std::optional<std::string> read_field(const Json* v, const char* key, M& out) {
  if constexpr (is_optional<M>::value) {
    if (v == nullptr || v->is_null()) {
      out.reset();
      return std::nullopt;
    }
    typename M::value_type value{};
    if (auto r = convert(*v, value)) return r;
    out = std::move(value);
    return std::nullopt;
  } else {
    if (v == nullptr) return fmt::format("missing field `{}`", key);
    return convert(*v, out);
  }
}

template <class T>
std::optional<std::string> read_record(const Json& v, T& out) {
  const auto desc = describe(std::type_identity<T>{});
  constexpr std::size_t kCount = std::tuple_size_v<decltype(desc.fields)>;
  // The fields before the first appended one.
  std::size_t required = 0;
  bool appended = false;
  std::apply([&](const auto&... f) { ((appended = appended || f.appended, required += appended ? 0 : 1), ...); },
             desc.fields);
  if (auto fault = open_record(v, desc.name, required, kCount, desc.tuple)) return fault;
  std::optional<std::string> fault;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... f) {
        // Fields in description order; the first fault ends the reading.
        ((fault = fault ? fault : [&] {
            const Json* item = nullptr;
            if (v.is_array()) {
              if (index < v.size()) item = &v[index];
            } else if (auto it = v.find(f.key); it != v.end()) {
              item = &*it;
            }
            ++index;
            return read_field(item, f.key, out.*(f.member));
          }()),
         ...);
      },
      desc.fields);
  return fault;
}

template <class T>
std::optional<std::string> convert(const Json& v, T& out) {
  if constexpr (is_vector<T>::value) {
    return read_sequence(v, out);
  } else {
    static_assert(Described<T>, "an argument type needs a converter or describe() beside it");
    return read_record(v, out);
  }
}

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
