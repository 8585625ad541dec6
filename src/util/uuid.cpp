/*
 * Makes random version 4 UUIDs in lowercase hyphenated form and tells whether a text has one of
 * four accepted spellings. The check looks at length, punctuation and hex digits only, not at the
 * version or variant bits that the generator sets.
 */
#include "util/uuid.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <random>

#include "util/ascii.hpp"

namespace orlix::uuid {
namespace {

bool is_hex(char c) { return ascii::is_hex_digit(c); }

bool is_hyphenated(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !is_hex(t[i])) return false;
  }
  return true;
}

}  // namespace

void fill_random(std::span<unsigned char> bytes) {
  if (bytes.empty()) return;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The system's random source failed: fall back to the standard one rather than give up.
    std::random_device rd;
    // One draw per byte, of which only the low 8 bits are kept.
    for (auto& x : bytes) x = static_cast<unsigned char>(rd());
  }
}

std::string new_v4() {
  std::array<unsigned char, 16> b{};
  fill_random(b);
  // Forces the first digit of the third group to 4, so 0xAB becomes 0x4B. The next line forces the
  // top two bits of byte 8 to 10, so 0xFF becomes 0xBF; 122 bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
                     "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

bool is_accepted_text(std::string_view t) {
  // The length picks the one spelling to test: 32 bare digits, 36 with hyphens, 38 with braces
  // added, 45 with the 9-character prefix, which must be lowercase.
  switch (t.size()) {
    case 32:
      for (char c : t)
        if (!is_hex(c)) return false;
      return true;
    case 36: return is_hyphenated(t);
    case 38: return t.front() == '{' && t.back() == '}' && is_hyphenated(t.substr(1, 36));
    case 45: return t.starts_with("urn:uuid:") && is_hyphenated(t.substr(9));
    default: return false;
  }
}

}  // namespace orlix::uuid
