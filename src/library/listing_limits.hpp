#pragma once
// The listing's limits that the page relies on as well; the generated map carries them to it.
#include <cstdint>

namespace orlix::library {

// The page size of a request that names none, and the most rows one page answers.
inline constexpr std::uint32_t kDefaultPageLimit = 100;
inline constexpr std::uint32_t kMaxPageLimit = 10000;
// The most ids one id listing answers. The gallery's select-all takes a listing of exactly
// this many as "too large", so the two sides must agree.
inline constexpr std::uint32_t kMaxListedIds = 500000;

}  // namespace orlix::library
