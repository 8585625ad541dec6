#pragma once
#include <cstdint>
// UTF-8 checks and the lossy reading of path texts: a byte sequence that is not UTF-8 is read
// with each maximal invalid part replaced by U+FFFD, as the Windows original reads paths.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orlix::utf8 {

bool is_valid(std::string_view bytes);

// Offset of the first byte that begins no valid sequence; none for valid text. Fast over ASCII,
// for readers of whole files.
std::optional<std::size_t> first_invalid(std::string_view bytes);

// The text with every maximal invalid sub-sequence replaced by one U+FFFD (EF BF BD).
std::string lossy(std::string_view bytes);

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
