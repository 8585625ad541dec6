#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds), the keyed hash that names
// the `.uproject` backup copies.
#include <cstdint>
#include <string_view>

namespace orlix::siphash {

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace orlix::siphash
