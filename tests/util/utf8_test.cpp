#include <gtest/gtest.h>

#include <string>

#include "util/utf8.hpp"

using namespace orlix;

namespace {

// The two lossy rules keep the same valid text and differ only in the marks an invalid stretch
// leaves: one for each maximal invalid part, or one for each byte.
TEST(Utf8Lossy, EachRuleKeepsItsOwnCountOfMarks) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    const char* what;
    std::string bytes;
    std::string per_part;
    std::string per_byte;
  } cases[] = {
      {"valid text", "abc é € 😀", "abc é € 😀", "abc é € 😀"},
      {"a stray byte",
       "a\xff"
       "b",
       "a" + r + "b", "a" + r + "b"},
      {"a truncated four-byte sequence",
       "a\xF0\x9F\x98"
       "b",
       "a" + r + "b", "a" + r + r + r + "b"},
      {"a truncated sequence at the end", "\xE2\x82", r, r + r},
      {"an encoded surrogate", "\xED\xA0\x80", r + r + r, r + r + r},
      {"an overlong slash", "\xC0\xAF", r + r, r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, r + r + r + r},
      {"a lone continuation before a valid character", "\x80\xC3\xA9", r + "é", r + "é"},
      {"NUL bytes stay", std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::lossy_per_invalid_part(c.bytes), c.per_part) << c.what;
    EXPECT_EQ(utf8::lossy_per_invalid_byte(c.bytes), c.per_byte) << c.what;
    EXPECT_TRUE(utf8::is_valid(utf8::lossy_per_invalid_byte(c.bytes))) << c.what;
  }
}

}  // namespace
