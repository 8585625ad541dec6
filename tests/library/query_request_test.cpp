/*
 * Checks how the JSON of a page request becomes a PageRequest and then a Listing. Texts are parsed
 * first and handed to the reader, which gives back either the request or an error text;
 * build_listing then turns an accepted request into a sort key, a direction and a seed. Both the
 * object form and the positional array form are covered, with the edges of the integer ranges and
 * the wording of refusals. The filter reader is also tried alone, where null means no filter.
 */
#include <gtest/gtest.h>

#include <limits>

#include "library/asset_loader.hpp"
#include "library/query_request.hpp"

using namespace orlix;
using namespace orlix::library;

namespace {

std::expected<PageRequest, std::string> read(std::string_view text) { return read_page_request(Json::parse(text)); }

}  // namespace

TEST(PageRequestReader, AcceptsTheEmptyForms) {
  // Null fields, an empty filter and unknown keys all read as nothing asked for. Keys are
  // case-sensitive, so Limit is an unknown key and its string value is not refused.
  for (auto text : {R"({})", R"({"filter":null,"sort":null,"limit":null,"cursor":null})", R"([null,null,null,null])",
                    R"({"filter":{},"Limit":"x","extra":{"a":[1]}})"}) {
    auto r = read(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_FALSE(r->sort) << text;
    EXPECT_FALSE(r->limit) << text;
    EXPECT_FALSE(r->cursor) << text;
    EXPECT_FALSE(r->offset) << text;
    const Listing l = build_listing(*r);
    EXPECT_EQ(l.key, SortKey::Name);
    EXPECT_FALSE(l.descending);
  }
}

TEST(PageRequestReader, ReadsValuesStrictly) {
  struct Case {
    const char* text;
    bool ok;
    const char* error_part;  // a piece of the reader's text on failure
  };
  // A number with a point or exponent is refused even when whole, such as 10.0. 4294967296 is
  // still an integer, so the error names u32, but 18446744073709551616 fits no 64-bit integer and
  // is parsed as floating point, so its error differs. As arrays, the filter takes exactly 7
  // elements and the request 4 or 5.
  const Case cases[] = {
      {R"({"limit":0})", true, ""},
      {R"({"limit":4294967295})", true, ""},
      {R"({"limit":-1})", false, "expected u32"},
      {R"({"limit":4294967296})", false, "expected u32"},
      {R"({"limit":10.0})", false, "floating point"},
      {R"({"limit":1e2})", false, "floating point"},
      {R"({"limit":"50"})", false, "string \"50\""},
      {R"({"sort":[{"field":"mtime"}]})", false, "missing field `direction`"},
      {R"({"sort":[{"field":"mtime","direction":null}]})", false, "invalid type: null"},
      {R"({"sort":[{"direction":"asc"}]})", false, "missing field `field`"},
      {R"({"sort":{"field":"name","direction":"asc"}})", false, "expected a sequence"},
      {R"({"filter":{"randomSeed":-9223372036854775808}})", true, ""},
      {R"({"filter":{"randomSeed":9223372036854775808}})", false, "expected i64"},
      {R"({"filter":{"randomSeed":1.5}})", false, "floating point"},
      {R"({"filter":{"randomSeed":"7"}})", false, "string"},
      {R"({"filter":[null,null,null,null,null,null]})", false, "struct FilterDSL with 7 elements"},
      {R"({"filter":[null,null,null,null,null,null,null,null]})", false, "invalid length 8"},
      {R"({"filter":[null,null,null,null,null,null,null]})", true, ""},
      {R"({"filter":{"polyCountRange":[1000,null]}})", true, ""},
      {R"({"filter":{"polyCountRange":1000}})", false, "expected struct RangeU32"},
      {R"({"filter":{"polyCountRange":[1]}})", false, "struct RangeU32 with 2 elements"},
      {R"({"filter":{"types":["A",3]}})", false, "integer `3`"},
      {R"({"filter":{"types":["A",null]}})", false, "invalid type: null"},
      {R"({"filter":{"types":[]}})", true, ""},
      {R"({"filter":{"favorites":1}})", false, "expected a boolean"},
      {R"({"filter":"x"})", false, "expected struct FilterDSL"},
      {R"([null,null,50])", false, "struct PageRequest with 4 elements"},
      // The place came after the array form: an array may end before it.
      {R"([null,null,50,null,7])", true, ""},
      {R"([null,null,50,null,7,null])", false, "invalid length 6"},
      {R"({"offset":0})", true, ""},
      {R"({"offset":18446744073709551615})", true, ""},
      {R"({"offset":18446744073709551616})", false, "floating point"},
      {R"({"offset":-1})", false, "expected u64"},
      {R"({"offset":2.0})", false, "floating point"},
      {R"({"offset":"2"})", false, "string \"2\""},
      {R"("request")", false, "expected struct PageRequest"},
      {R"(7)", false, "expected struct PageRequest"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    EXPECT_EQ(bool(r), c.ok) << c.text;
    // The error is read only when a failure was both expected and met; a mismatch has been
    // reported by the check above.
    if (!r && !c.ok) {
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << ": " << r.error();
    }
  }
}

TEST(PageRequestReader, ArrayFormsAndSortRules) {
  // The positions are filter, sort, limit, cursor and an optional offset; a sort entry is field,
  // then direction.
  auto r = read(R"([null,[["mtime","DESC"]],50,null])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->limit, 50u);
  EXPECT_FALSE(r->offset);
  EXPECT_EQ(read(R"([null,null,null,null,250])")->offset, 250u);
  EXPECT_EQ(read(R"({"offset":250,"cursor":null})")->offset, 250u);
  Listing l = build_listing(*r);
  EXPECT_EQ(l.key, SortKey::Mtime);
  EXPECT_TRUE(l.descending);

  // The key text is case-sensitive, the direction is not; only "desc" itself is descending.
  l = build_listing(*read(R"({"sort":[{"field":"Mtime","direction":"desc"}]})"));
  // Mtime matches no key, so the key falls back to Name, yet the direction given with it still
  // applies.
  EXPECT_EQ(l.key, SortKey::Name);
  EXPECT_TRUE(l.descending);
  l = build_listing(*read(R"({"sort":[{"field":"size","direction":"descending"}]})"));
  EXPECT_EQ(l.key, SortKey::Size);
  EXPECT_FALSE(l.descending);

  // A seed wins over any sort.
  l = build_listing(
      *read(R"({"filter":{"randomSeed":-9223372036854775808},"sort":[{"field":"mtime","direction":"desc"}]})"));
  EXPECT_EQ(l.key, SortKey::Random);
  // The lowest i64 is a seed like any other, not a mark for no seed.
  EXPECT_EQ(l.seed, std::numeric_limits<std::int64_t>::min());

  auto range = read(R"({"filter":{"polyCountRange":[1000,null]}})");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->filter->poly_count_range->min, 1000u);
  // A null bound leaves that end open.
  EXPECT_FALSE(range->filter->poly_count_range->max);
}

TEST(PageRequestReader, FilterArgumentMayBeNull) {
  auto none = read_filter(Json(nullptr));
  ASSERT_TRUE(none);
  // There are two levels: the outer result says the reading succeeded, the inner one that there is
  // no filter.
  EXPECT_FALSE(*none);
  auto some = read_filter(Json::parse(R"({"search":"red"})"));
  ASSERT_TRUE(some && *some);
  EXPECT_EQ((*some)->search, "red");
  EXPECT_FALSE(read_filter(Json::parse("true")));
}
