#include <gtest/gtest.h>

#include "library/asset_loader.hpp"
#include "library_fixture.hpp"
#include "sample_library_fill.hpp"

using namespace orlix;
using namespace orlix::library;

namespace {

std::uint32_t total_of(test::AssetLibrary& lib, const Json& filter) {
  auto r = read_page_request(Json{{"filter", filter}, {"limit", 0}});
  if (!r) throw std::runtime_error(r.error());
  auto page = query_asset_page(lib.conn(), *r);
  if (!page) throw std::runtime_error(page.error());
  return page->total;
}

}  // namespace

// The library mode leaves what a pass would: rows every listing reads, searchable words of the
// intended reach, and a search index whose triggers keep working afterwards.
TEST(FilledLibrary, ListsAndSearchesLikeAnIndexedOne) {
  test::AssetLibrary lib;
  sample::LibrarySpec spec{.seed = 3, .projects = 3, .assets = 3000};
  spec.preview_dir = lib.root() / "previews";
  auto filled = sample::fill_library(lib.conn(), spec);
  ASSERT_TRUE(filled) << filled.error();
  EXPECT_EQ(filled->assets, 3000);
  EXPECT_EQ(filled->project_ids.size(), 3u);

  const auto trashed = lib.ids("SELECT asset_id FROM asset_collections WHERE collection_id = 'system:trash'").size();
  EXPECT_GT(trashed, 0u);
  EXPECT_EQ(total_of(lib, Json::object()), 3000 - trashed);
  EXPECT_EQ(total_of(lib, Json{{"collectionIdsAny", {"system:trash"}}}), trashed);
  EXPECT_GT(total_of(lib, Json{{"unsorted", true}}), 0u);
  const auto common = total_of(lib, Json{{"search", spec.common}});
  const auto medium = total_of(lib, Json{{"search", spec.medium}});
  EXPECT_GT(common, 2400u);
  EXPECT_GT(medium, 150u);
  EXPECT_LT(medium, 450u);
  EXPECT_LT(total_of(lib, Json{{"search", spec.rare}}), 20u);

  // A tag linked later is found by its name: the index's triggers are back.
  const auto first = lib.ids("SELECT MIN(id) FROM assets").front();
  lib.tag(first, "zzfreshtag");
  EXPECT_EQ(total_of(lib, Json{{"search", "zzfreshtag"}}), 1u);
}
