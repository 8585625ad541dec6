#pragma once
// UTF-8 checks and the two lossy readings of bytes that are not UTF-8. Both keep every valid
// sequence as it stands and put U+FFFD (EF BF BD) for the rest; they differ in how many marks
// an invalid stretch leaves:
//
//   bytes           lossy_per_invalid_part   lossy_per_invalid_byte
//   "a\xF0\x9F\x98b"   "a\uFFFDb"                "a\uFFFD\uFFFD\uFFFDb"
//
// Paths are read per part, as the system's own path reader does; the project preview paths the
// schema migration stores are written per byte, one mark for every byte it could not read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orlix::utf8 {

bool is_valid(std::string_view bytes);

// Offset of the first byte that begins no valid sequence; none for valid text. Fast over ASCII,
// for readers of whole files.
std::optional<std::size_t> first_invalid(std::string_view bytes);

// The text with every maximal invalid sub-sequence (the longest start of a sequence that could
// still have become valid) replaced by one U+FFFD.
std::string lossy_per_invalid_part(std::string_view bytes);

// The text with every byte that begins no valid sequence replaced by one U+FFFD.
std::string lossy_per_invalid_byte(std::string_view bytes);

// The first `count` characters (code points) of a valid UTF-8 text, or all of it.
std::string_view prefix_chars(std::string_view text, std::size_t count);

// White space as Unicode's White_Space property has it.
bool is_white_space(char32_t c);

// The code point at `pos` and its length in bytes; a byte that begins no valid sequence counts
// as one character, U+FFFD, which is not white space.
std::pair<char32_t, std::size_t> next_code_point(std::string_view s, std::size_t pos);

// The text without the white space (Unicode's White_Space) at its two ends.
std::string_view trim_white_space(std::string_view text);

// Appends one code point (at most U+10FFFF, no surrogate) as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace orlix::utf8
