/*
 * Checks, repairs, cuts, trims and writes UTF-8. The validity checks and both lossy copies rest on
 * one classifier whose signed result is either the length of a valid sequence or the size of an
 * invalid part. Trimming goes through a separate decoder that yields code points, while the prefix
 * cut only counts the bytes that start a character.
 */
#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace orlix::utf8 {
namespace {

// Length of the valid sequence starting at `i`, or, for an invalid one, minus the length of
// its maximal valid prefix (at least 1), so that each invalid part becomes one replacement.
long sequence_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  int need;
  // Four lead bytes narrow this range. E0 and F0 raise the lower bound to shut out overlong forms,
  // ED lowers the upper one to shut out surrogates, and F4 does so to stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // range allowed for the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // At step k the lead byte and k - 1 further bytes were good, so the valid prefix is k bytes
    // long. F0 9F 98 followed by "b" fails at k = 3 and gives -3. The result is never 0, so loops
    // over it always advance.
    if (i + k >= s.size()) return -k;
    const unsigned char c = byte(i + k);
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return -k;
  }
  return need + 1;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const long n = sequence_at(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::size_t> first_invalid(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Eight ASCII bytes at a time: the common case of exported files.
    if (i + 8 <= bytes.size()) {
      // Copied out because the data may not be aligned for a 64-bit read. The mask tests the top
      // bit of each byte, so the machine's byte order does not matter.
      std::uint64_t chunk;
      std::memcpy(&chunk, bytes.data() + i, 8);
      if ((chunk & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const long n = sequence_at(bytes, i);
    if (n < 0) return i;
    i += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

namespace {

// How an invalid stretch of `sequence_at` is marked: once for the stretch, or once per byte.
enum class Marks { PerPart, PerByte };

// Valid sequences copied, each invalid stretch marked as `marks` says.
std::string lossy(std::string_view bytes, Marks marks) {
  if (is_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const long n = sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      // Stepping by one leaves the rest of the stretch to be examined again. Those are
      // continuation bytes, which begin no sequence, so each gets its own mark: F0 9F 98 yields
      // three marks instead of one.
      i += marks == Marks::PerByte ? 1 : static_cast<std::size_t>(-n);
    }
  }
  return out;
}

}  // namespace

std::string lossy_per_invalid_part(std::string_view bytes) { return lossy(bytes, Marks::PerPart); }

std::string lossy_per_invalid_byte(std::string_view bytes) { return lossy(bytes, Marks::PerByte); }

// The cut falls only before a byte that starts a character, so no sequence is split: one character
// of "éa" is 2 bytes.
std::string_view prefix_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size() && chars < count; ++chars) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// The code point is not checked here. U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29
// give C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `pos` must lie inside `s`, since the byte is read before any check. The length is at least 1
// even for a bad byte, which keeps the caller's loop moving.
std::pair<char32_t, std::size_t> next_code_point(std::string_view s, std::size_t pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) return {0xFFFD, 1};
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto cont = static_cast<unsigned char>(s[pos + i]);
    if ((cont & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, len};
}

std::string_view trim_white_space(std::string_view text) {
  // `begin` at the text's size means that nothing but white space was seen so far. For " a b " the
  // result runs from 1 to 4; for blank or empty text `end` stays 0 and the view is empty.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [c, len] = next_code_point(text, pos);
    if (!is_white_space(c)) {
      if (begin == text.size()) begin = pos;
      end = pos + len;
    }
    pos += len;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

}  // namespace orlix::utf8
