/*
 * Checks the strict JSON parser as a whole and one step at a time. The whole-text tests go mainly
 * through read, which turns either outcome into one string, so values, error texts and positions
 * are compared in the same way. Its limits set the nesting depth and what a repeated key does. The
 * last test drives a Cursor directly, where the calls have to follow the order of the text.
 */
#include "util/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orlix {
namespace {

using strict_json::DuplicateKeys;
using strict_json::Limits;

// The document written compactly, or "error: " and the text.
std::string read(std::string_view text, Limits limits = {}) {
  auto r = strict_json::parse(text, limits);
  if (!r) return "error: " + r.error();
  return r->dump();
}

// Exactly `depth` arrays inside each other: nested(2) is [[]].
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The text is a plain C string and so ends at its first NUL; inputs that contain a NUL are built
// separately, with an explicit length.
struct Case {
  const char* text;
  const char* expected;  // the compact document, or the start of "error: ..."
};

TEST(StrictJson, ReadsRfc8259AndNothingElse) {
  // Integers stay exact up to 2^64-1, and one more turns into a double. A number too small for a
  // double becomes 0.0, but one too large is an error.
  const Case cases[] = {
      {R"(  {"a": [1, -2, 2.5, true, false, null, "x"]} )", R"({"a":[1,-2,2.5,true,false,null,"x"]})"},
      {R"("\u00e9\ud83d\ude00\n\/")", "\"é😀\\n/\""},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1e-400", "0.0"},
      {"{} x", "error: trailing characters at line 1 column 4"},
      {"{}\n\n  }", "error: trailing characters at line 3 column 3"},
      {"\xEF\xBB\xBF{}", "error: unexpected byte-order mark at line 1 column 1"},
      {"", "error: EOF while parsing a value at line 1 column 1"},
      {"1e400", "error: number out of range at line 1 column 1"},
      {"[0, -1e400]", "error: number out of range at line 1 column 5"},
      {"[1,]", "error: trailing comma at line 1 column 4"},
      {R"({"a":1,})", "error: trailing comma at line 1 column 8"},
      {"{'a':1}", "error: key must be a string at line 1 column 2"},
      {"[1] // note", "error: trailing characters"},
      {"01", "error: invalid number"},
      {"1.", "error: invalid number"},
      {".5", "error: expected value"},
      {"-", "error: invalid number"},
      {"1e+", "error: invalid number"},
      {"tru", "error: expected ident"},
      {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
      {"\"a\tb\"", "error: control character"},
      {R"("\ud800")", "error: lone leading surrogate in hex escape"},
      {R"("\ud800\u0041")", "error: lone leading surrogate in hex escape"},
      {R"("\udc00")", "error: lone trailing surrogate in hex escape"},
      {R"("\x")", "error: invalid escape"},
      {"\"abc", "error: EOF while parsing a string"},
      {"[1, {\"a\": ", "error: EOF while parsing an object"},
      {"\"\xC3\x28\"", "error: invalid UTF-8 at line 1 column 2"},
  };
  for (const auto& c : cases) {
    const std::string got = read(c.text);
    // Only the start is compared, so a row may leave out the position of its error.
    EXPECT_TRUE(got.starts_with(c.expected)) << "text: " << c.text << "\ngot: " << got;
  }
  // A NUL inside the text is no white space.
  EXPECT_TRUE(read(std::string("[1]\0", 4)).starts_with("error: trailing characters")) << read(std::string("[1]\0", 4));
  EXPECT_TRUE(read(std::string("[\"a\0\"]", 6)).starts_with("error: control character"));
}

TEST(StrictJson, RepeatedKeysAreRefusedUnlessTheMapKeepsTheLast) {
  // The reported column is the one just after the repeated key's colon: the second "c" fills
  // columns 24 to 26, the colon is 27, the error says 28.
  EXPECT_EQ(read(R"({"a": 1, "b": {"c": 1, "c": 2}})"), "error: duplicate key `c` at line 1 column 28");
  EXPECT_EQ(read(R"({"a\u0062": 1, "ab": 2})"), "error: duplicate key `ab` at line 1 column 21");
  // The earlier member keeps its place and takes the later value.
  const Limits last{.max_depth = 128, .duplicates = DuplicateKeys::KeepLast};
  EXPECT_EQ(read(R"({"a": 1, "b": 2, "a": {"x": [3]}})", last), R"({"a":{"x":[3]},"b":2})");

  // Objects with very many keys still find the one repeated at the end.
  std::string many = "{";
  // Each member ends with a comma, so the text can be continued with one more member and the
  // closing brace.
  for (int i = 0; i < 5000; ++i) many += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  EXPECT_EQ(strict_json::parse(many + "\"k77\": -1}", last)->at("k77"), -1);
  EXPECT_TRUE(read(many + "\"k4999\": 0}").starts_with("error: duplicate key `k4999`"));
}

TEST(StrictJson, NestingIsLimitedWithoutRecursion) {
  EXPECT_EQ(read(nested(127), {.max_depth = 127}), nested(127));
  // The limit is inclusive: 127 levels pass, and the 128th bracket, in column 128, is refused.
  EXPECT_EQ(read(nested(128), {.max_depth = 127}), "error: recursion limit exceeded at line 1 column 128");
  // Objects count as levels too: one object around 127 arrays makes 128.
  EXPECT_TRUE(read("{\"a\":" + nested(127) + "}", {.max_depth = 127}).starts_with("error: recursion limit"));
  // Far beyond any stack: answered, not crashed.
  EXPECT_TRUE(read(std::string(1'000'000, '['), {.max_depth = 127}).starts_with("error: recursion limit exceeded"));
  // With the limit above the million brackets, the parser gets to the end of the text and reports
  // the unclosed list.
  EXPECT_TRUE(
      read(std::string(1'000'000, '['), {.max_depth = 1'000'001}).starts_with("error: EOF while parsing a list"));
}

TEST(StrictJson, CursorReadsValueByValue) {
  strict_json::Cursor c(R"( {"n": 12, "s": "x\"y", "l": [true, null]} )", 8);
  ASSERT_EQ(c.peek(), strict_json::Kind::Object);
  ASSERT_TRUE(c.begin_object());
  ASSERT_EQ(c.next_key(), "n");
  strict_json::Number n;
  ASSERT_TRUE(c.read_number(n));
  EXPECT_TRUE(n.plain && n.fits_int64);
  EXPECT_EQ(n.int64, 12);
  ASSERT_EQ(c.next_key(), "s");
  EXPECT_EQ(c.read_string(), "x\"y");
  ASSERT_EQ(c.next_key(), "l");
  // Steps over the whole array, so the next key request meets the closing brace.
  ASSERT_TRUE(c.skip_value());
  EXPECT_EQ(c.next_key(), std::nullopt);
  // A missing key alone could also mean a failure; this shows that the object simply ended.
  EXPECT_TRUE(c.ok());
  EXPECT_TRUE(c.finish());

  // The first failure sticks.
  strict_json::Cursor bad("[1, x, 2]", 8);
  ASSERT_TRUE(bad.begin_array());
  ASSERT_TRUE(bad.next_element());
  ASSERT_TRUE(bad.skip_value());
  // Succeeds although x follows: moving to an element does not yet read its value.
  ASSERT_TRUE(bad.next_element());
  EXPECT_FALSE(bad.skip_value());
  // A further element does follow in the text, but after a failure the cursor no longer advances,
  // and the error still names the x in column 5.
  EXPECT_FALSE(bad.next_element());
  EXPECT_EQ(bad.error(), "expected value at line 1 column 5");
}

}  // namespace
}  // namespace orlix
