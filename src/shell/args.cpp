/*
 * Turns the JSON arguments of a command into C++ values and words the reason when one does not
 * fit. Args looks a key up with find and hands the value to the convert specialization of the
 * wanted type, which fills `out` and answers nothing, or answers a reason that fail throws as an
 * ArgError. Integers share read_int for their range checks, and records pass open_record before
 * their fields are read one by one.
 */
#include "shell/args.hpp"

#include <limits>

namespace orlix::shell {

// Arguments that are no object hold no keys, so req reports a missing key and opt answers none.
// The pointer leads into the caller's JSON, which Args only references and which must outlive it.
const Json* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

void Args::fail(std::string_view key, const std::string& reason) const {
  throw ArgError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

namespace detail {

// Describes an unexpected value the way a JSON reader reports it.
static std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    // dump() keeps the fraction of a whole number, so 2.0 is shown as `2.0` and not mistaken for
    // an integer.
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Binary values end up here.
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(v), expected);
}

namespace {

template <class I>
std::optional<std::string> read_int(const Json& v, I& out, std::string_view name) {
  // This test must come first: is_number_integer() also holds for unsigned values, and reading one
  // above the int64 maximum as signed would turn it negative. For a u8, 255 passes and 300 is
  // refused as an invalid value.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
      return fmt::format("invalid value: integer `{}`, expected {}", u, name);
    out = static_cast<I>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if constexpr (std::is_signed_v<I>) {
      if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max())
        return fmt::format("invalid value: integer `{}`, expected {}", s, name);
    } else {
      // The sign is tested before the cast, because -1 cast to uint64 becomes the largest u64 and
      // would pass the range check of that type.
      if (s < 0 || static_cast<std::uint64_t>(s) > std::numeric_limits<I>::max())
        return fmt::format("invalid value: integer `{}`, expected {}", s, name);
    }
    out = static_cast<I>(s);
    return std::nullopt;
  }
  // A fraction, even 2.0, lands here as a wrong type, whereas an integer out of range is reported
  // as a wrong value.
  return invalid_type(v, name);
}

}  // namespace

// Checks only the outer shape; absent keys of an object are left to read_field. With `required` 2
// and `count` 3, arrays of 2 or 3 items pass and those of 1 or 4 are refused, while a tuple of 3
// takes exactly 3 and never an object.
std::optional<std::string> open_record(const Json& v, const char* name, std::size_t required, std::size_t count,
                                       bool tuple) {
  if (tuple) {
    if (!v.is_array()) return invalid_type(v, fmt::format("a tuple of size {}", count));
    if (v.size() != count) return fmt::format("invalid length {}, expected a tuple of size {}", v.size(), count);
    return std::nullopt;
  }
  if (v.is_object()) return std::nullopt;
  if (!v.is_array()) return invalid_type(v, fmt::format("struct {}", name));
  if (v.size() < required)
    return fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), name, required);
  if (v.size() > count) return fmt::format("invalid length {}, expected fewer elements in array", v.size());
  return std::nullopt;
}

template <>
std::optional<std::string> convert<bool>(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}
template <>
std::optional<std::string> convert<std::int64_t>(const Json& v, std::int64_t& out) {
  return read_int(v, out, "i64");
}
template <>
std::optional<std::string> convert<std::int32_t>(const Json& v, std::int32_t& out) {
  return read_int(v, out, "i32");
}
template <>
std::optional<std::string> convert<std::uint32_t>(const Json& v, std::uint32_t& out) {
  return read_int(v, out, "u32");
}
template <>
std::optional<std::string> convert<std::uint64_t>(const Json& v, std::uint64_t& out) {
  return read_int(v, out, "u64");
}
template <>
std::optional<std::string> convert<double>(const Json& v, double& out) {
  // Integers are accepted too, so 3 reads as 3.0; beyond 2^53 they may be rounded.
  if (!v.is_number()) return invalid_type(v, "f64");
  out = v.get<double>();
  return std::nullopt;
}
template <>
std::optional<std::string> convert<std::string>(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}
template <>
std::optional<std::string> convert<PathText>(const Json& v, PathText& out) {
  if (!v.is_string()) return invalid_type(v, "a path");
  const auto& text = v.get_ref<const std::string&>();
  // A JSON text can carry a NUL through an escape, and std::string keeps it, so the whole length
  // is searched.
  if (text.find('\0') != std::string::npos) return "invalid value: a path with a NUL character, expected a path";
  out = PathText(text);
  return std::nullopt;
}
template <>
std::optional<std::string> convert<Json>(const Json& v, Json& out) {
  out = v;
  return std::nullopt;
}
template <>
std::optional<std::string> convert<std::vector<std::int64_t>>(const Json& v, std::vector<std::int64_t>& out) {
  return read_sequence(v, out);
}
template <>
std::optional<std::string> convert<std::vector<std::string>>(const Json& v, std::vector<std::string>& out) {
  return read_sequence(v, out);
}

template <>
std::optional<std::string> convert<std::vector<std::uint8_t>>(const Json& v, std::vector<std::uint8_t>& out) {
  // The length first: a refused array is never copied.
  const std::size_t length = v.is_binary() ? v.get_binary().size() : v.is_array() ? v.size() : 0;
  // Other types count as length 0 here and are refused by the array check further down.
  if (length > kMaxByteArrayLength)
    return fmt::format("invalid length {}, expected at most {} elements", length, kMaxByteArrayLength);
  // The doors' message reader keeps a byte array as one binary value.
  if (v.is_binary()) {
    out.assign(v.get_binary().begin(), v.get_binary().end());
    return std::nullopt;
  }
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const auto& e : v) {
    std::uint8_t b = 0;
    // On a bad element `out` keeps the bytes read before it, so its content counts only when no
    // reason is answered.
    if (auto r = read_int(e, b, "u8")) return r;
    out.push_back(b);
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace orlix::shell
