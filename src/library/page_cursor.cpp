/*
 * Turns the last row of a page into a text cursor, and a cursor that comes back into values a
 * statement can bind. Encoding writes sort key, direction, sort value and id as a JSON object and
 * passes it through base64. Decoding undoes this in stages, each giving up on the first mismatch,
 * and checks shape only: which type the sort value must have is settled in cursor_sort_value, once
 * the caller knows the effective key. Nothing here keeps state between calls.
 */
#include "library/page_cursor.hpp"

#include <fmt/format.h>

#include <array>

#include "util/ascii.hpp"
#include "util/expected.hpp"
#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace orlix::library {

// The cursor comes back from the page, so decoding trusts nothing: anything that is not exactly
// such a payload is no cursor.

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A real cursor is a few hundred bytes; anything far larger is no cursor of ours.
constexpr std::size_t kMaxCursorChars = 1 << 20;
// The payload is one flat object; its sort value may be any JSON value but never a deep one.
constexpr int kMaxCursorDepth = 8;

// Built at compile time as the inverse of kAlphabet. Bytes outside the alphabet stay -1, "=" among
// them, so base64_decode has to deal with padding before it looks a character up.
constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return t;
}
constexpr auto kDecode = decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise be
    // sign-extended and overwrite the bits of its neighbours.
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // Zero, one or two bytes are left. Two bytes fill 16 of 18 bits, so the third character ends in
  // two zero bits: "Ma" becomes "TWE=". base64_decode insists on those zeros.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char ch = text[i + k];
      int v;
      if (ch == '=') {
        // Padding is accepted only as the closing characters of the last group. "A===" counts as
        // two pads, so the "=" at position 1 is refused, as is the one in "AB=C", where the count
        // is 0.
        if (!last || k < 4 - pad) return std::nullopt;
        v = 0;
      } else {
        v = kDecode[static_cast<unsigned char>(ch)];
        if (v < 0) return std::nullopt;
      }
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    const std::size_t keep = last ? 3 - pad : 3;
    // Bits past the last whole byte must be zero, so each byte string has one encoding.
    if (last && pad == 1 && (n & 0xFF) != 0) return std::nullopt;
    // With two pads only the top byte is data: "TQ==" gives 0x4D0000 and passes, while "TR=="
    // gives 0x4D1000 and is refused.
    if (last && pad == 2 && (n & 0xFFFF) != 0) return std::nullopt;
    for (std::size_t k = 0; k < keep; ++k) out += static_cast<char>((n >> (16 - 8 * k)) & 0xFF);
  }
  return out;
}

std::expected<std::string, std::string> encode_page_cursor(const AssetRecord& last, SortKey key, bool descending,
                                                           std::int64_t seed) {
  Json last_key;
  switch (key) {
    case SortKey::Name: last_key = last.name; break;
    case SortKey::ProjectName: last_key = last.project_name; break;
    case SortKey::Mtime: last_key = last.mtime; break;
    case SortKey::Size: last_key = last.size_bytes; break;
    case SortKey::PolyCount: last_key = last.poly_count; break;
    case SortKey::CreatedAt: last_key = last.created_at; break;
    case SortKey::Rating: last_key = last.rating; break;
    // The random place is no field of the row, so it is computed again from seed and id. The
    // payload does not carry the seed.
    case SortKey::Random: last_key = random_sort_key(seed, last.id); break;
  }
  Json payload = Json::object();
  payload["sortKey"] = std::string(canonical_text(key));
  payload["sortDir"] = descending ? "desc" : "asc";
  payload["lastKey"] = std::move(last_key);
  // Written as text because decode_page_cursor takes the id only as a string.
  payload["lastId"] = std::to_string(last.id);
  std::string text;
  try {
    // An exception while writing the JSON becomes the error result, so it does not escape to the
    // caller.
    text = payload.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return base64_encode(text);
}

std::optional<PaginationCursorPayload> decode_page_cursor(std::string_view cursor) {
  // Tested first, so an oversized text costs no decoding or parsing.
  if (cursor.size() > kMaxCursorChars) return std::nullopt;
  const auto bytes = base64_decode(cursor);
  if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
  auto doc = strict_json::parse(*bytes, {.max_depth = kMaxCursorDepth});
  if (!doc) return std::nullopt;
  // These point into `doc` and are valid only while it lives; the returned payload holds copies.
  // An array of exactly four values is read by position, in the same order as kKeys.
  const Json* members[4] = {};
  if (doc->is_object()) {
    static constexpr const char* kKeys[4] = {"sortKey", "sortDir", "lastKey", "lastId"};
    for (int i = 0; i < 4; ++i) {
      auto it = doc->find(kKeys[i]);
      if (it == doc->end()) return std::nullopt;
      members[i] = &*it;
    }
  } else if (doc->is_array() && doc->size() == 4) {
    for (int i = 0; i < 4; ++i) members[i] = &(*doc)[static_cast<std::size_t>(i)];
  } else {
    return std::nullopt;
  }
  if (!members[0]->is_string() || !members[1]->is_string() || !members[3]->is_string()) return std::nullopt;
  return PaginationCursorPayload{members[0]->get<std::string>(), members[1]->get<std::string>(), *members[2],
                                 members[3]->get<std::string>()};
}

std::expected<std::int64_t, std::string> parse_decimal(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  bool negative = false;
  std::size_t pos = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    pos = 1;
    if (text.size() == 1) return std::unexpected(std::string("invalid digit found in string"));
  }
  std::uint64_t magnitude = 0;
  // The negative range reaches one further, to 2^63.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (; pos < text.size(); ++pos) {
    if (!ascii::is_digit(text[pos])) return std::unexpected(std::string("invalid digit found in string"));
    const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
    // Tested before multiplying, so the magnitude never passes the limit. After 922337203685477580
    // a positive number may still take the digit 7, but 8 lowers the quotient to
    // 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / 10)
      return std::unexpected(
          std::string(negative ? "number too small to fit in target type" : "number too large to fit in target type"));
    magnitude = magnitude * 10 + digit;
  }
  // Negated while unsigned, where wrapping is defined: a magnitude of 2^63 becomes the smallest
  // int64 without signed overflow.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// The two name keys take only a string; every other key takes an integer, or a string that
// parse_decimal can read.
std::expected<SqlValue, std::string> cursor_sort_value(const Json& last_key, SortKey key) {
  if (key == SortKey::Name || key == SortKey::ProjectName) {
    if (!last_key.is_string())
      return std::unexpected(fmt::format("Expected string cursor value, got {}", last_key.dump()));
    return SqlValue(last_key.get<std::string>());
  }
  // is_number_integer also holds for unsigned values, which need the range check below, hence the
  // second test.
  if (last_key.is_number_integer() && !last_key.is_number_unsigned()) return SqlValue(last_key.get<std::int64_t>());
  if (last_key.is_number_unsigned()) {
    const auto u = last_key.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(std::string("Cursor numeric value is out of range"));
    return SqlValue(static_cast<std::int64_t>(u));
  }
  // Only floating-point numbers get this far, so even 3.0 is refused.
  if (last_key.is_number()) return std::unexpected(std::string("Cursor numeric value is out of range"));
  if (last_key.is_string()) {
    auto n = parse_decimal(last_key.get_ref<const std::string&>());
    if (!n) return std::unexpected(fmt::format("Failed to parse numeric cursor value: {}", n.error()));
    return SqlValue(*n);
  }
  return std::unexpected(fmt::format("Expected number cursor value, got {}", last_key.dump()));
}

}  // namespace orlix::library
