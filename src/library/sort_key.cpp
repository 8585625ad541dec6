/*
 * Translates between the sort names of a request and `SortKey`. Parsing cannot fail, so an unknown
 * or empty field still gives an order, and the text of a parsed key parses back to the same key.
 */
#include "library/sort_key.hpp"

#include "db/connection_setup.hpp"

namespace orlix::library {

SortKey parse_sort_key(std::string_view field) {
  if (field == "mtime") return SortKey::Mtime;
  if (field == "size") return SortKey::Size;
  if (field == "polyCount") return SortKey::PolyCount;
  if (field == "createdAt") return SortKey::CreatedAt;
  if (field == "rating") return SortKey::Rating;
  if (field == "projectName") return SortKey::ProjectName;
  if (field == "random") return SortKey::Random;
  return SortKey::Name;
}

std::string_view canonical_text(SortKey key) {
  switch (key) {
    case SortKey::Name: return "name";
    case SortKey::Mtime: return "mtime";
    case SortKey::Size: return "size";
    case SortKey::PolyCount: return "polyCount";
    case SortKey::CreatedAt: return "createdAt";
    case SortKey::Rating: return "rating";
    case SortKey::ProjectName: return "projectName";
    case SortKey::Random: return "random";
  }
  // The switch covers all eight keys; only a value cast from outside the enumeration gets here.
  return "name";
}

std::int64_t random_sort_key(std::int64_t seed, std::int64_t id) { return db::orx_hash(seed, id); }

}  // namespace orlix::library
