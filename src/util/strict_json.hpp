#pragma once
// The strict JSON reader for every input the program does not control: exported metadata
// files and project files. It reads RFC 8259 exactly: one value followed by white space only,
// no comments, no trailing commas, no byte-order mark, every object key once (unless the
// caller reads a free-form map whose later value counts), and containers nested no deeper than
// the caller's limit. Nesting is tracked without recursion, so no file can exhaust the stack,
// and numbers beyond the range of a 64-bit float are refused like any other invalid text.
// Failures are texts naming the cause, then its line and column; nothing is ever thrown.
//
// Two ways in: `parse` builds a whole document; `Cursor` lets a typed reader walk the text
// value by value and build only what it keeps.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/json.hpp"

namespace orlix::strict_json {

enum class DuplicateKeys {
  Refuse,    // a key given twice in one object is an error
  KeepLast,  // a free-form map: the later value replaces the earlier one in place
};

struct Limits {
  int max_depth = 128;  // objects and arrays nested deeper than this are refused
  DuplicateKeys duplicates = DuplicateKeys::Refuse;
};

// One whole document. The text must be UTF-8; a byte-order mark at its start is refused (a
// caller whose format allows one strips it first).
std::expected<Json, std::string> parse(std::string_view text, Limits limits);

enum class Kind { Object, Array, String, Number, Bool, Null };

// A number as written. Every number has `real`; an integer written without fraction and
// exponent also has its exact value where it fits.
struct Number {
  bool plain = false;        // written without fraction and without exponent
  bool fits_int64 = false;   // plain and within the signed 64-bit range: `int64` holds it
  bool fits_uint64 = false;  // plain, not negative and within the unsigned 64-bit range: `uint64`
  std::int64_t int64 = 0;
  std::uint64_t uint64 = 0;
  double real = 0;
};

// A pull reader over one text. The first failure sticks: every later call answers false (or
// none) without moving, and `error()` keeps the first text. Views it hands out stay valid until
// the next call.
class Cursor {
 public:
  // `text` must be valid UTF-8 and outlive the cursor.
  Cursor(std::string_view text, int max_depth);

  // The kind of the next value, after white space; none (failed) at the end of the text or at
  // a character that begins no value.
  std::optional<Kind> peek();

  // Opens the object or array that `peek` announced.
  bool begin_object();
  bool begin_array();
  // The next key of the open object, its colon consumed; none when the object closes (its
  // brace consumed) or on failure (see `ok`).
  std::optional<std::string_view> next_key();
  // true when another element of the open array follows; false when it closes or on failure.
  bool next_element();

  // Scalars of the kind `peek` announced.
  std::optional<std::string_view> read_string();
  bool read_number(Number& out);
  bool read_bool(bool& out);
  bool read_null();

  // A whole value of any kind: checked and passed over, or built.
  bool skip_value(DuplicateKeys duplicates = DuplicateKeys::Refuse);
  bool read_value(Json& out, DuplicateKeys duplicates = DuplicateKeys::Refuse);

  // Only white space remains.
  bool finish();

  bool ok() const { return !failed_; }
  const std::string& error() const { return error_; }
  // The failure recorded is an object or array nested deeper than the limit.
  bool too_deep() const { return too_deep_; }
  // Offset of the next non-blank character: where a value about to be read begins.
  std::size_t value_offset();
  // Records `cause` at `offset` unless a failure is already recorded; answers false.
  bool fail_at(std::size_t offset, std::string_view cause);
  bool fail(std::string_view cause) { return fail_at(pos_, cause); }

 private:
  struct Level {
    bool object = false;
    bool first = true;
  };
  bool open(bool object);
  void skip_blank();
  bool parse_string(std::string_view& out);
  bool parse_number(Number& out);
  bool expect_literal(std::string_view word);
  bool walk_value(Json* out, DuplicateKeys duplicates);

  std::string_view text_;
  std::size_t pos_ = 0;
  int max_depth_;
  std::vector<Level> levels_;
  std::string scratch_;
  bool failed_ = false;
  bool too_deep_ = false;
  std::string error_;
};

// The keys of one object, so that a repeated key is found quickly, also in objects with very
// many keys.
class KeySet {
 public:
  // true when the key is new (and is now remembered with `index`); false when seen before.
  bool insert(std::string_view key, std::size_t index);
  // The index remembered with the key's first insert.
  std::size_t index_of(std::string_view key) const;
  void clear();

 private:
  static constexpr std::size_t kSmall = 16;
  std::vector<std::pair<std::string, std::size_t>> small_;
  std::unordered_map<std::string, std::size_t> large_;
};

}  // namespace orlix::strict_json
