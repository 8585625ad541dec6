/*
 * Reads the label vocabulary from JSON text in one forward pass over a strict cursor.
 * read_tags_file checks the encoding, picks the object or the array form, and hands each list to
 * read_list, which calls read_entry per label. The helpers answer false on failure and leave the
 * message in the cursor, where read_tags_file collects it as the returned error.
 */
#include "ai/vocabulary.hpp"

#include <cmath>

#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace orlix::ai {

namespace {

using strict_json::Cursor;
using strict_json::Kind;

// Room for unknown keys holding their own small documents; the labels need depth 4.
constexpr int kMaxDepth = 64;

// Only peeks, so after a true answer the value is still there for the caller to read.
bool expect_kind(Cursor& c, Kind kind, std::string_view expected) {
  auto k = c.peek();
  if (!k) return false;
  if (*k != kind) return c.fail(std::string("invalid type: expected ") + std::string(expected));
  return true;
}

bool read_entry(Cursor& c, LabelEmbedding& out) {
  if (!expect_kind(c, Kind::Array, "a tuple of size 2")) return false;
  c.begin_array();
  // next_element answers false at the array's end and on a syntax error alike. Testing c.ok()
  // first keeps the cursor's own error from being replaced by the length message.
  if (!c.next_element()) return c.ok() && c.fail("invalid length 0, expected a tuple of size 2");
  if (!expect_kind(c, Kind::String, "a string")) return false;
  auto label = c.read_string();
  if (!label) return false;
  out.label = std::string(*label);
  if (!c.next_element()) return c.ok() && c.fail("invalid length 1, expected a tuple of size 2");
  if (!expect_kind(c, Kind::Array, "a sequence of numbers")) return false;
  c.begin_array();
  while (c.next_element()) {
    if (!expect_kind(c, Kind::Number, "a number")) return false;
    strict_json::Number n;
    if (!c.read_number(n)) return false;
    // Appends, so `out` must arrive empty; read_list passes a fresh entry each time. The number is
    // narrowed to float.
    out.embedding.push_back(static_cast<float>(n.real));
  }
  if (!c.ok()) return false;
  if (c.next_element()) return c.fail("trailing element, expected a tuple of size 2");
  return c.ok();
}

// Whether a list may be null (answered as none) or must be a list.
enum class NullList { Refused, None };

// A list of entries, or none for a null where that is allowed.
bool read_list(Cursor& c, NullList null, std::optional<std::vector<LabelEmbedding>>& out) {
  auto k = c.peek();
  if (!k) return false;
  if (*k == Kind::Null && null == NullList::None) {
    c.read_null();
    out.reset();
    return c.ok();
  }
  if (*k != Kind::Array) return c.fail("invalid type: expected a sequence");
  c.begin_array();
  // Filled apart and moved to `out` only when complete, so a failure halfway leaves `out` as it
  // was.
  std::vector<LabelEmbedding> list;
  while (c.next_element()) {
    LabelEmbedding e;
    if (!read_entry(c, e)) return false;
    list.push_back(std::move(e));
  }
  if (!c.ok()) return false;
  out = std::move(list);
  return true;
}

}  // namespace

std::expected<TagsFile, std::string> read_tags_file(std::string_view text) {
  // A label becomes a tag's name: bytes that are not UTF-8 are refused where they stand, before
  // any of them can reach the library.
  if (auto bad = utf8::first_invalid(text)) {
    // This cursor parses nothing; it only turns the byte offset into an error with a position.
    Cursor at(text, kMaxDepth);
    at.fail_at(*bad, "invalid UTF-8");
    return std::unexpected(at.error());
  }
  Cursor c(text, kMaxDepth);
  TagsFile file;
  auto top = c.peek();
  if (!top) return std::unexpected(c.error());
  if (*top == Kind::Object) {
    c.begin_object();
    bool seen_all = false;
    std::optional<std::vector<LabelEmbedding>> all;
    strict_json::KeySet keys;
    std::size_t index = 0;
    while (auto key = c.next_key()) {
      // Checked before the value is read, and for unknown keys too: {"x":1,"x":2} fails at the
      // second "x".
      if (!keys.insert(*key, index++))
        return std::unexpected((c.fail("duplicate field `" + std::string(*key) + "`"), c.error()));
      if (*key == "all") {
        seen_all = true;
        if (!read_list(c, NullList::Refused, all)) return std::unexpected(c.error());
      } else if (*key == "materials") {
        if (!read_list(c, NullList::None, file.materials)) return std::unexpected(c.error());
      } else if (!c.skip_value()) {
        return std::unexpected(c.error());
      }
    }
    if (!c.ok()) return std::unexpected(c.error());
    // Past this check `all` holds a list, since a null was refused above, so it can be
    // dereferenced.
    if (!seen_all) return std::unexpected((c.fail("missing field `all`"), c.error()));
    file.all = std::move(*all);
  } else if (*top == Kind::Array) {
    c.begin_array();
    std::optional<std::vector<LabelEmbedding>> all;
    if (!c.next_element()) {
      if (c.ok()) c.fail("invalid length 0, expected struct TagsFile with 2 elements");
      return std::unexpected(c.error());
    }
    // In the array form both places must be filled: [[["wood",[0.5]]],null] is read with no
    // materials, while [[["wood",[0.5]]]] fails with length 1. The object form may leave
    // "materials" out.
    if (!read_list(c, NullList::Refused, all)) return std::unexpected(c.error());
    if (!c.next_element()) {
      if (c.ok()) c.fail("invalid length 1, expected struct TagsFile with 2 elements");
      return std::unexpected(c.error());
    }
    if (!read_list(c, NullList::None, file.materials)) return std::unexpected(c.error());
    if (c.next_element())
      return std::unexpected((c.fail("trailing element, expected struct TagsFile with 2 elements"), c.error()));
    if (!c.ok()) return std::unexpected(c.error());
    file.all = std::move(*all);
  } else {
    c.fail("invalid type: expected struct TagsFile");
    return std::unexpected(c.error());
  }
  if (!c.finish()) return std::unexpected(c.error());
  return file;
}

}  // namespace orlix::ai
