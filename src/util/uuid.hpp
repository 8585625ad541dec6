#pragma once
// Version-4 UUIDs: fresh ones from the system's random source, and the textual forms accepted
// when reading one.
#include <span>
#include <string>
#include <string_view>

namespace orlix::uuid {

// Fills `bytes` from the system's random source (the standard one if that ever fails). Every
// random id of the program draws from here.
void fill_random(std::span<unsigned char> bytes);

// 36 characters, lower-case, hyphenated 8-4-4-4-12; version nibble 4, variant bits 10.
std::string new_v4();

// The 32-digit, hyphenated, braced ({...}) and urn:uuid: forms, hexadecimal digits of either
// case. Version and variant bits are not examined.
bool is_accepted_text(std::string_view text);

}  // namespace orlix::uuid
