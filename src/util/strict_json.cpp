/*
 * Reads JSON text by moving one offset forward over it, with a stack of open containers in place
 * of recursion. The read calls stop at a recorded failure, skip blanks and then hand over to the
 * parsing helpers; the walker drives these same calls to build or pass over a whole value. Keys
 * and strings come back as views, either of the text or of one shared scratch buffer. The one-shot
 * parse checks the UTF-8 first, because the cursor itself does not.
 */
#include "util/strict_json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <climits>
#include <limits>

#include "util/utf8.hpp"

namespace orlix::strict_json {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decimal magnitude of a number literal that the float conversion found out of range:
// above 0 it overflowed, otherwise it is too small to represent and reads as zero.
long long magnitude(std::string_view lit) {
  // The result places the first nonzero digit relative to the decimal point: "1e400" gives 1 + 400
  // = 401, "0.001e-400" gives -2 - 400 = -402.
  std::size_t i = 0;
  if (i < lit.size() && lit[i] == '-') ++i;
  long long leading = 0;  // digits before the point, leading zeros dropped
  bool seen_nonzero = false;
  for (; i < lit.size() && is_digit(lit[i]); ++i) {
    if (lit[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++leading;
  }
  long long zeros_after_point = 0;
  if (i < lit.size() && lit[i] == '.') {
    for (++i; i < lit.size() && is_digit(lit[i]); ++i) {
      if (!seen_nonzero && lit[i] == '0')
        ++zeros_after_point;
      else
        seen_nonzero = true;
    }
  }
  long long exponent = 0;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) negative = lit[i++] == '-';
    for (; i < lit.size(); ++i) {
      // Digits stop counting once the exponent reaches a billion, so it stays below ten billion
      // and a very long exponent cannot overflow the sum returned at the end.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (lit[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return (leading > 0 ? leading : -zeros_after_point) + exponent;
}

}  // namespace

// ------------------------------------------------------------------------------ KeySet

bool KeySet::insert(std::string_view key, std::size_t index) {
  // Only one of the two containers holds keys at a time. Up to 16 keys are searched in a plain
  // list; the next new key moves them all into the hash map, and a map that is not empty then
  // marks the list as retired until `clear`.
  if (large_.empty()) {
    for (const auto& [k, i] : small_)
      if (k == key) return false;
    if (small_.size() < kSmall) {
      small_.emplace_back(std::string(key), index);
      return true;
    }
    for (auto& [k, i] : small_) large_.emplace(std::move(k), i);
    small_.clear();
  }
  return large_.emplace(std::string(key), index).second;
}

// An unknown key also answers 0, which is a real index too, so ask only for a key that `insert`
// has just reported as seen.
std::size_t KeySet::index_of(std::string_view key) const {
  for (const auto& [k, i] : small_)
    if (k == key) return i;
  auto it = large_.find(std::string(key));
  return it != large_.end() ? it->second : 0;
}

void KeySet::clear() {
  small_.clear();
  large_.clear();
}

// ------------------------------------------------------------------------------ Cursor

Cursor::Cursor(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

void Cursor::skip_blank() {
  while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
}

std::size_t Cursor::value_offset() {
  if (!failed_) skip_blank();
  return pos_;
}

// Line and column are counted from the start of the text, a cost paid once because only the first
// failure gets this far. Continuation bytes do not advance the column: after a two-byte "é" at the
// start of a line the column is 2. The constant false lets callers return the call directly.
bool Cursor::fail_at(std::size_t offset, std::string_view cause) {
  if (failed_) return false;
  failed_ = true;
  offset = std::min(offset, text_.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;  // characters, not bytes
    }
  }
  error_ = fmt::format("{} at line {} column {}", cause, line, column);
  return false;
}

// Consumes blanks but not the value, and judges by one character: "tru" is announced as Bool and
// refused only when `read_bool` compares the whole word.
std::optional<Kind> Cursor::peek() {
  if (failed_) return std::nullopt;
  skip_blank();
  if (pos_ >= text_.size()) {
    fail(levels_.empty()         ? "EOF while parsing a value"
         : levels_.back().object ? "EOF while parsing an object"
                                 : "EOF while parsing a list");
    return std::nullopt;
  }
  switch (text_[pos_]) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't':
    case 'f': return Kind::Bool;
    case 'n': return Kind::Null;
    case '-': return Kind::Number;
    default:
      if (is_digit(text_[pos_])) return Kind::Number;
      fail(text_.substr(pos_).starts_with(kBom) ? "unexpected byte-order mark" : "expected value");
      return std::nullopt;
  }
}

bool Cursor::open(bool object) {
  if (failed_) return false;
  skip_blank();
  if (pos_ >= text_.size() || text_[pos_] != (object ? '{' : '['))
    return fail(object ? "expected an object" : "expected a list");
  // Tested before the push, so a limit of 2 lets `[[` through and refuses the third bracket. The
  // flag is set only here, next to the failure it describes, so it cannot refer to an earlier one.
  if (static_cast<int>(levels_.size()) >= max_depth_) {
    too_deep_ = true;
    return fail("recursion limit exceeded");
  }
  ++pos_;
  levels_.push_back({object, true});
  return true;
}

bool Cursor::begin_object() { return open(true); }
bool Cursor::begin_array() { return open(false); }

// The value of the previous key must have been consumed before this is called, because the comma
// or closing brace is looked for at the current position. No key comes back both for a closed
// object and for a failure, so callers have to ask `ok` which it was.
std::optional<std::string_view> Cursor::next_key() {
  if (failed_) return std::nullopt;
  if (levels_.empty() || !levels_.back().object) {
    fail("no object is open");
    return std::nullopt;
  }
  Level& level = levels_.back();
  skip_blank();
  auto eof = [&] {
    fail("EOF while parsing an object");
    return std::nullopt;
  };
  if (pos_ >= text_.size()) return eof();
  if (text_[pos_] == '}') {
    ++pos_;
    levels_.pop_back();
    return std::nullopt;
  }
  if (level.first) {
    level.first = false;
  } else {
    if (text_[pos_] != ',') {
      fail("expected `,` or `}`");
      return std::nullopt;
    }
    ++pos_;
    skip_blank();
    if (pos_ >= text_.size()) return eof();
    // Without this test `{"a":1,}` would still be refused, but with the less helpful cause that a
    // key must be a string.
    if (text_[pos_] == '}') {
      fail("trailing comma");
      return std::nullopt;
    }
  }
  if (text_[pos_] != '"') {
    fail("key must be a string");
    return std::nullopt;
  }
  std::string_view key;
  if (!parse_string(key)) return std::nullopt;
  skip_blank();
  if (pos_ >= text_.size()) return eof();
  if (text_[pos_] != ':') {
    fail("expected `:`");
    return std::nullopt;
  }
  ++pos_;
  return key;
}

// For `[1,2]` the first call clears `first` and moves past blanks only, the second consumes the
// comma, and the third consumes the bracket, drops the level and answers false.
bool Cursor::next_element() {
  if (failed_) return false;
  if (levels_.empty() || levels_.back().object) return fail("no list is open");
  Level& level = levels_.back();
  skip_blank();
  if (pos_ >= text_.size()) return fail("EOF while parsing a list");
  if (text_[pos_] == ']') {
    ++pos_;
    levels_.pop_back();
    return false;
  }
  if (level.first) {
    level.first = false;
    return true;
  }
  if (text_[pos_] != ',') return fail("expected `,` or `]`");
  ++pos_;
  skip_blank();
  if (pos_ >= text_.size()) return fail("EOF while parsing a list");
  if (text_[pos_] == ']') return fail("trailing comma");
  return true;
}

// Expects the position to be on the opening quote. The first loop handles strings without escapes
// and returns a view of the text with no copy. At the first backslash the part read so far goes
// into `scratch_`, and the second loop decodes the rest there.
bool Cursor::parse_string(std::string_view& out) {
  const char* p = text_.data();
  const std::size_t n = text_.size();
  const std::size_t start = ++pos_;
  std::size_t i = start;
  while (i < n) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"') {
      out = text_.substr(start, i - start);
      pos_ = i + 1;
      return true;
    }
    if (c == '\\') break;
    if (c < 0x20) return fail_at(i, "control character (\\u0000-\\u001F) found while parsing a string");
    ++i;
  }
  scratch_.assign(p + start, i - start);
  auto read_hex = [&](std::size_t at, std::uint32_t& cp) {
    if (at + 4 > n) return fail_at(n, "EOF while parsing a string");
    cp = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int d = hex_digit(p[at + k]);
      if (d < 0) return fail_at(at + k, "invalid escape");
      cp = cp * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  };
  while (i < n) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"') {
      // This view points into the cursor's own buffer, which the next string with an escape
      // overwrites. Whoever keeps the text must copy it before reading on, as `walk_value` does
      // with keys and strings.
      out = scratch_;
      pos_ = i + 1;
      return true;
    }
    if (c < 0x20) return fail_at(i, "control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      scratch_ += static_cast<char>(c);
      ++i;
      continue;
    }
    if (i + 1 >= n) return fail_at(n, "EOF while parsing a string");
    switch (p[i + 1]) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!read_hex(i + 2, cp)) return false;
        const std::size_t escape_at = i;
        i += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          if (i + 1 >= n || p[i] != '\\' || p[i + 1] != 'u')
            return fail_at(escape_at, "lone leading surrogate in hex escape");
          if (!read_hex(i + 2, low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail_at(escape_at, "lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return fail_at(escape_at, "lone trailing surrogate in hex escape");
        }
        utf8::append_utf8(scratch_, cp);
        // `i` already stands behind the escape, so this must bypass the step of 2 that the
        // two-character escapes share.
        continue;
      }
      default: return fail_at(i + 1, "invalid escape");
    }
    i += 2;
  }
  return fail_at(n, "EOF while parsing a string");
}

std::optional<std::string_view> Cursor::read_string() {
  if (failed_) return std::nullopt;
  skip_blank();
  if (pos_ >= text_.size() || text_[pos_] != '"') {
    fail("expected a string");
    return std::nullopt;
  }
  std::string_view out;
  if (!parse_string(out)) return std::nullopt;
  return out;
}

// The caller guarantees that the position is on a minus sign or a digit. The literal's shape is
// checked by hand before any conversion, because `from_chars` is laxer than JSON and would take
// "007" or "1.". The position moves only on success.
bool Cursor::parse_number(Number& out) {
  const char* p = text_.data();
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  std::size_t i = pos_;
  const bool negative = p[i] == '-';
  if (negative) ++i;
  if (i >= n || !is_digit(p[i])) return fail_at(i, "invalid number");
  if (p[i] == '0') {
    ++i;
    if (i < n && is_digit(p[i])) return fail_at(i, "invalid number");
  } else {
    while (i < n && is_digit(p[i])) ++i;
  }
  bool plain = true;
  if (i < n && p[i] == '.') {
    plain = false;
    ++i;
    if (i >= n || !is_digit(p[i])) return fail_at(i, "invalid number");
    while (i < n && is_digit(p[i])) ++i;
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    plain = false;
    ++i;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    if (i >= n || !is_digit(p[i])) return fail_at(i, "invalid number");
    while (i < n && is_digit(p[i])) ++i;
  }
  const char* first = p + start;
  const char* last = p + i;
  out = Number{};
  out.plain = plain;
  if (plain) {
    // Exact types are tried from narrow to wide. 9223372036854775807 fits both integer forms,
    // 9223372036854775808 only the unsigned one, and 18446744073709551616 falls through to the
    // float conversion. A conversion that runs out of range leaves its field at 0.
    if (auto r = std::from_chars(first, last, out.int64); r.ec == std::errc{}) {
      out.fits_int64 = true;
      if (out.int64 >= 0) {
        out.fits_uint64 = true;
        out.uint64 = static_cast<std::uint64_t>(out.int64);
      }
      out.real = static_cast<double>(out.int64);
      pos_ = i;
      return true;
    }
    if (!negative) {
      if (auto r = std::from_chars(first, last, out.uint64); r.ec == std::errc{}) {
        out.fits_uint64 = true;
        out.real = static_cast<double>(out.uint64);
        pos_ = i;
        return true;
      }
    }
  }
  double value = 0;
  const auto r = std::from_chars(first, last, value);
  // `from_chars` reports the same error for too large and too small, so `magnitude` tells them
  // apart: "1e400" gives 401 and is refused, while "-1e-400" gives -399 and reads as -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    if (magnitude(std::string_view(first, static_cast<std::size_t>(last - first))) > 0)
      return fail_at(start, "number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc{} || r.ptr != last) {
    return fail_at(start, "invalid number");
  }
  out.real = value;
  pos_ = i;
  return true;
}

bool Cursor::read_number(Number& out) {
  if (failed_) return false;
  skip_blank();
  if (pos_ >= text_.size() || !(text_[pos_] == '-' || is_digit(text_[pos_]))) return fail("expected a number");
  return parse_number(out);
}

// Compares only the word's own letters. In `nullx` the leftover x is caught by the next structural
// call or by `finish`. At the end of the text the compared part is empty, so it fails like any
// wrong word.
bool Cursor::expect_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return fail("expected ident");
  pos_ += word.size();
  return true;
}

bool Cursor::read_bool(bool& out) {
  if (failed_) return false;
  skip_blank();
  if (pos_ < text_.size() && text_[pos_] == 't') {
    out = true;
    return expect_literal("true");
  }
  if (pos_ < text_.size() && text_[pos_] == 'f') {
    out = false;
    return expect_literal("false");
  }
  return fail("expected a boolean");
}

bool Cursor::read_null() {
  if (failed_) return false;
  skip_blank();
  return expect_literal("null");
}

// Each turn of the outer loop reads one value into `slot`; the inner loop then finds where the
// next one goes. In `{"a":[1]}` the 1 is stored, the list closes, the object closes, and the empty
// stack ends the walk. The stack holds only containers opened by this walk, so a typed reader may
// call it while its own containers are still open.
bool Cursor::walk_value(Json* out, DuplicateKeys duplicates) {
  // One frame per open container: the node being filled (none while skipping) and its keys.
  struct Frame {
    Json* node;
    bool object;
    KeySet keys;
    std::size_t count = 0;
  };
  std::vector<Frame> stack;
  // Null while skipping. Frames keep pointers into their parent's storage; these stay valid
  // because only the innermost container grows, and a parent takes its next member only after the
  // child's frame is gone.
  Json* slot = out;
  while (true) {
    auto kind = peek();
    if (!kind) return false;
    switch (*kind) {
      case Kind::Object:
      case Kind::Array: {
        const bool object = *kind == Kind::Object;
        if (!open(object)) return false;
        // A fresh container replaces whatever the slot held, so with KeepLast `{"a":[1],"a":[2]}`
        // ends with [2] and the lists are not merged.
        if (slot) *slot = object ? Json::object() : Json::array();
        stack.push_back(Frame{slot, object, {}, 0});
        break;
      }
      case Kind::String: {
        auto s = read_string();
        if (!s) return false;
        if (slot) *slot = std::string(*s);
        break;
      }
      case Kind::Number: {
        Number number;
        if (!parse_number(number)) return false;
        if (slot) {
          if (number.fits_int64)
            *slot = number.int64;
          else if (number.fits_uint64)
            *slot = number.uint64;
          else
            *slot = number.real;
        }
        break;
      }
      case Kind::Bool: {
        bool b = false;
        if (!read_bool(b)) return false;
        if (slot) *slot = b;
        break;
      }
      case Kind::Null:
        if (!read_null()) return false;
        if (slot) *slot = nullptr;
        break;
    }
    // The slot of the next value, closing every container that ends here.
    while (true) {
      if (stack.empty()) return true;
      Frame& frame = stack.back();
      if (frame.object) {
        auto key = next_key();
        if (!key) {
          if (!ok()) return false;
          stack.pop_back();
          continue;
        }
        // `count` grows only for new keys, so it equals the member's position in the node. In
        // `{"a":1,"b":2,"a":3}` the second "a" finds index 0 and its value overwrites the 1. Keys
        // are recorded while skipping too, so a skipped value is held to the same duplicate rule.
        if (frame.keys.insert(*key, frame.count)) {
          if (frame.node) {
            auto& members = frame.node->get_ref<Json::object_t&>();
            slot = &members.emplace_back(std::string(*key), Json()).second;
          } else {
            slot = nullptr;
          }
          ++frame.count;
        } else if (duplicates == DuplicateKeys::Refuse) {
          return fail(fmt::format("duplicate key `{}`", *key));
        } else {
          if (frame.node) {
            // The earlier member keeps its place and takes the later value.
            auto& members = frame.node->get_ref<Json::object_t&>();
            slot = &(members.begin() + static_cast<std::ptrdiff_t>(frame.keys.index_of(*key)))->second;
          } else {
            slot = nullptr;
          }
        }
        break;
      }
      // The cursor has already dropped its own level when the list closes; popping the frame keeps
      // both stacks in step before the parent is asked for its next value.
      if (!next_element()) {
        if (!ok()) return false;
        stack.pop_back();
        continue;
      }
      slot = frame.node ? &frame.node->get_ref<Json::array_t&>().emplace_back() : nullptr;
      break;
    }
  }
}

bool Cursor::skip_value(DuplicateKeys duplicates) { return walk_value(nullptr, duplicates); }

// After a failure `out` may hold a partly built value; `parse` drops it and returns only the
// error.
bool Cursor::read_value(Json& out, DuplicateKeys duplicates) { return walk_value(&out, duplicates); }

bool Cursor::finish() {
  if (failed_) return false;
  skip_blank();
  if (pos_ < text_.size()) return fail("trailing characters");
  return true;
}

// ------------------------------------------------------------------------------ parse

std::expected<Json, std::string> parse(std::string_view text, Limits limits) {
  if (auto bad = utf8::first_invalid(text)) {
    // This cursor reads nothing. It only turns the byte offset into the same line and column text
    // as other failures.
    Cursor at(text, limits.max_depth);
    at.fail_at(*bad, "invalid UTF-8");
    return std::unexpected(at.error());
  }
  Cursor cursor(text, limits.max_depth);
  Json out;
  if (!cursor.read_value(out, limits.duplicates) || !cursor.finish()) return std::unexpected(cursor.error());
  return out;
}

}  // namespace orlix::strict_json
