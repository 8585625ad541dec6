#pragma once
// The asset library's request records: the filter, the numeric range, the sort and the page
// request that bundles them with a page size and a cursor or a place in the listing. The page
// builds them; the core only reads them from a command's JSON argument by their descriptions,
// as an object (keys matched exactly) or as an array of the fields in description order (the
// page request's array may end before `offset`). Reading is strict: no value is ever coerced.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"

namespace orlix::library {

struct RangeU32 {
  std::optional<std::uint32_t> min;
  std::optional<std::uint32_t> max;
};

struct FilterDSL {
  std::optional<std::string> search;
  std::optional<std::vector<std::string>> types;
  std::optional<bool> favorites;
  std::optional<bool> unsorted;
  std::optional<std::vector<std::string>> collection_ids_any;
  std::optional<RangeU32> poly_count_range;
  std::optional<std::int64_t> random_seed;
};

struct SortSpec {
  std::string field;
  std::string direction;
};

struct PageRequest {
  std::optional<FilterDSL> filter;
  std::optional<std::vector<SortSpec>> sort;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> cursor;
  // The page's first row as a 0-based place in the listing, instead of a cursor.
  std::optional<std::uint64_t> offset;
};

// The request as the page writes it (the object form; the array form is read too), and as the
// core reads it.
inline auto describe(std::type_identity<RangeU32>) {
  return record<RangeU32>("RangeU32", omit_empty("min", &RangeU32::min), omit_empty("max", &RangeU32::max));
}
inline auto describe(std::type_identity<FilterDSL>) {
  using F = FilterDSL;
  return record<F>("FilterDSL", omit_empty("search", &F::search), omit_empty("types", &F::types),
                   omit_empty("favorites", &F::favorites), omit_empty("unsorted", &F::unsorted),
                   omit_empty("collectionIdsAny", &F::collection_ids_any),
                   omit_empty("polyCountRange", &F::poly_count_range), omit_empty("randomSeed", &F::random_seed));
}
inline auto describe(std::type_identity<SortSpec>) {
  return record<SortSpec>("SortSpec", field("field", &SortSpec::field), field("direction", &SortSpec::direction));
}
inline auto describe(std::type_identity<PageRequest>) {
  using P = PageRequest;
  return record<P>("PageRequest", omit_empty("filter", &P::filter), omit_empty("sort", &P::sort),
                   omit_empty("limit", &P::limit), omit_empty("cursor", &P::cursor), appended("offset", &P::offset));
}

// A page request from a JSON object or array; the error is the reader's text naming the fault.
std::expected<PageRequest, std::string> read_page_request(const Json& value);

// An optional filter: null means none; otherwise an object or an array.
std::expected<std::optional<FilterDSL>, std::string> read_filter(const Json& value);

}  // namespace orlix::library
