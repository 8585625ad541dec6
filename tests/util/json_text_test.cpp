/*
 * Holds json_text to the text that the JSON library's own dump gives, byte for byte. library_text
 * makes the reference for both tests. A fixed table covers the extremes of numbers, escapes and
 * broken UTF-8, and a seeded random run then mixes such pieces into nested documents.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "util/json_text.hpp"

using namespace orlix;

namespace {

// Indent -1 writes everything on one line without spaces, false keeps non-ASCII text as UTF-8, and
// replace puts U+FFFD where the default handler would throw on invalid bytes.
std::string library_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Every kind of value, and the strings whose bytes are escaped, kept or replaced, written as the
// JSON library writes them.
TEST(JsonText, WritesWhatTheJsonLibraryWrites) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  const Json cases[] = {
      nullptr,
      true,
      false,
      0,
      -1,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::uint64_t>::max(),
      0.1,
      1.0,
      -0.0,
      1e300,
      5e-324,
      std::nan(""),
      std::numeric_limits<double>::infinity(),
      "",
      controls,
      "quote \" backslash \\ slash / DEL \x7F",
      "Текстура 😀 €",
      std::string("NUL\0inside", 10),
      "stray \xFF byte",
      "truncated \xE2\x82",
      "surrogate \xED\xA0\x80 and overlong \xC0\xAF",
      "past the last \xF4\x90\x80\x80 code point",
      Json::array(),
      Json::object(),
      Json{{"b", 1}, {"a", Json::array({1, "two", nullptr, Json::object()})}, {"ключ \"\n", {{"x", -2.5}}}},
      Json::array({Json::array({Json::array()}), Json{{"\xFF", "\x01"}}}),
  };
  for (const Json& v : cases) EXPECT_EQ(json_text(v), library_text(v)) << library_text(v);
}

// Random documents of mixed strings (valid, escaped and broken bytes) keep the library's text.
TEST(JsonText, RandomDocumentsMatchTheLibrary) {
  // The fixed seed yields the same documents on each run, so a mismatch can be reproduced.
  std::mt19937 rng(20261218);
  auto random_string = [&] {
    // Neighbouring pieces may join into a valid character: "\xE2\x82" followed by "\x80" is
    // U+2080.
    static const std::string pieces[] = {
        "a",    "Z", " ", "\"", "\\",   "\n",   "\t",       "\x01",         "\x1F",
        "\x7F", "é", "€", "😀",  "\xFF", "\x80", "\xE2\x82", "\xED\xA0\x80", "\xF0\x9F"};
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    return s;
  };
  std::function<Json(int)> random_value = [&](int depth) -> Json {
    // Below depth 3 only the five scalar cases can be drawn, which ends the recursion.
    switch (rng() % (depth > 3 ? 5 : 7)) {
      case 0: return nullptr;
      case 1: return rng() % 2 == 0;
      // Shifts the 32-bit draw to -2147483648..2147483647, so both signs occur.
      case 2: return static_cast<std::int64_t>(rng()) - (1LL << 31);
      case 3: return static_cast<double>(rng()) / 7.0;
      case 4: return random_string();
      case 5: {
        Json a = Json::array();
        for (int i = static_cast<int>(rng() % 5); i > 0; --i) a.push_back(random_value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // A key drawn twice overwrites its member, so the object may end up smaller than the count
        // drawn.
        for (int i = static_cast<int>(rng() % 5); i > 0; --i) o[random_string()] = random_value(depth + 1);
        return o;
      }
    }
  };
  for (int i = 0; i < 2000; ++i) {
    const Json v = random_value(0);
    ASSERT_EQ(json_text(v), library_text(v)) << library_text(v);
  }
}

}  // namespace
