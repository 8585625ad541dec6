#pragma once
// The orders of the asset listing, as a request names them and as the cursor carries them.
#include <cstdint>
#include <string_view>

namespace orlix::library {

enum class SortKey { Name, Mtime, Size, PolyCount, CreatedAt, Rating, ProjectName, Random };

// `mtime`, `size`, `polyCount`, `createdAt`, `rating`, `projectName` and `random`, matched
// exactly; every other text is `name`.
SortKey parse_sort_key(std::string_view field);
std::string_view canonical_text(SortKey key);

// The random order's sort value of one asset: the same function SQL orders by.
std::int64_t random_sort_key(std::int64_t seed, std::int64_t id);

}  // namespace orlix::library
