// Statistics of selections: the scope each id list selects, the filter that narrows it, and
// figures that stay 0 when their statement fails.
#include <sqlite3.h>

#include "command_calls.hpp"
#include "db/content_sizes.hpp"
#include "db_test_util.hpp"
#include "library/asset_loader_sizes.hpp"
#include "library/collection_stats.hpp"
#include "library/stats_commands.hpp"
#include "library_fixture.hpp"

using namespace orlix;
using library::CollectionStats;

namespace {

class CollectionStatsTest : public ::testing::Test {
 protected:
  // c1 holds a (in the trash, favourite) and b; c2 holds b and c; c1 has the child c1a (holding
  // d) and the grandchild c1b (holding a); "Trash" is only the built-in's name.
  CollectionStatsTest() {
    const auto p = lib.project("P");
    a = lib.asset(p, "Alpha Chair", "StaticMesh");
    b = lib.asset(p, "Beta Table", "Material");
    c = lib.asset(p, "Gamma Lamp", "Texture2D");
    d = lib.asset(p, "Delta Door", "StaticMesh");
    lib.set(a, "poly_count = 100");
    lib.set(b, "poly_count = 20");
    lib.set(c, "poly_count = 3");
    for (const char* id : {"c1", "c2", "c1a", "c1b"}) lib.collection(id, std::string("Name ") + id);
    sample::exec(lib.conn(), "UPDATE collections SET parent_id = 'c1' WHERE id = 'c1a';"
                             "UPDATE collections SET parent_id = 'c1a' WHERE id = 'c1b'");
    lib.link(a, "c1");
    lib.link(b, "c1");
    lib.link(b, "c2");
    lib.link(c, "c2");
    lib.link(d, "c1a");
    lib.link(a, "c1b");
    lib.link(a, "system:trash");
    lib.link(a, "system:favorites");
    lib.tag(a, "wood");
    lib.tag(b, "wood");
    lib.tag(b, "wood", "ai");  // another kind of the same name: one entry
    lib.tag(a, "red");
  }

  CollectionStats stats(const std::vector<std::string>& ids, const std::optional<library::FilterDSL>& filter = {}) {
    testing::internal::CaptureStderr();
    auto r = library::compute_collection_stats(lib.conn(), ids, filter);
    err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r) << r.error();
    return r.value_or(CollectionStats{});
  }
  static std::vector<std::string> tag_names(const CollectionStats& s) {
    std::vector<std::string> out;
    for (const auto& t : s.common_tags) out.push_back(t.name);
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> collection_names(const CollectionStats& s) {
    std::vector<std::string> out;
    for (const auto& c : s.common_collections) out.push_back(c.name);
    std::sort(out.begin(), out.end());
    return out;
  }

  test::AssetLibrary lib;
  std::int64_t a = 0, b = 0, c = 0, d = 0;
  std::string err;
};

TEST_F(CollectionStatsTest, AnEmptyListSelectsNothing) {
  EXPECT_EQ(encode(stats({})).dump(),
            R"({"name":"None","assetCount":0,"totalSize":0,"types":[],"commonTags":[],"commonCollections":[],)"
            R"("nestedCollectionsCount":0,"tagsCount":0,"relatedCollectionsCount":0,"nestedAssetsCount":0,)"
            R"("totalPolyCount":0,"nestedSize":0})");
}

TEST_F(CollectionStatsTest, TheFirstViewIdDecidesTheScope) {
  const struct {
    std::vector<std::string> ids;
    const char* name;
    std::int64_t assets;
    std::int64_t nested_collections;
  } cases[] = {
      {{"all"}, "All Assets", 3, 0},
      {{"system:root"}, "Repository Stats", 3, 4},  // every collection that is not built in
      {{"c1", "trash", "favorites"}, "Trash", 1, 0},
      {{"system:unsorted"}, "Unsorted", 0, 0},
      {{"c2", "system:favorites", "all"}, "Favorites", 1, 0},
      {{"Trash"}, "Unknown Collection", 0, 0},  // case-sensitive: a plain id
      {{"c1"}, "Name c1", 2, 1},
      {{"c1", "c2"}, "2 Collections", 3, 1},
  };
  for (const auto& c : cases) {
    const auto s = stats(c.ids);
    EXPECT_EQ(s.name, c.name) << c.ids.front();
    EXPECT_EQ(s.asset_count, c.assets) << c.name;
    EXPECT_EQ(s.nested_collections_count, c.nested_collections) << c.name;
  }
  // The two views of everything share nothing by definition.
  EXPECT_TRUE(stats({"all"}).common_tags.empty());
  EXPECT_TRUE(stats({"root"}).common_collections.empty());
  EXPECT_EQ(collection_names(stats({"trash"})),
            (std::vector<std::string>{"Favorites", "Name c1", "Name c1b", "Trash"}));
}

TEST_F(CollectionStatsTest, AnAssetInTwoSelectedCollectionsCountsOnce) {
  lib.set(a,
          "source_rel_path = 'Content/A.uasset', size_bytes = 4096, dependency_sizes_json = '{\"/Game/Shared\": 8}'");
  lib.set(b,
          "source_rel_path = 'Content/B.uasset', size_bytes = 2048, dependency_sizes_json = '{\"/Game/Shared\": 8}'");
  lib.set(c, "source_rel_path = 'Content/C.uasset', size_bytes = 1024");
  const auto s = stats({"c1", "c2"});
  EXPECT_EQ(s.asset_count, 3);
  const auto once = library::calculate_unique_size(
      lib.conn(),
      fmt::format("SELECT source_rel_path, size_bytes, dependency_sizes_json FROM assets WHERE id IN ({}, {}, {})", a,
                  b, c),
      {});
  ASSERT_TRUE(once) << once.error();
  EXPECT_GT(*once, 0u);
  EXPECT_EQ(s.total_size, static_cast<std::int64_t>(*once));
  EXPECT_EQ(s.total_poly_count, 123);
  EXPECT_EQ(s.tags_count, 3);
  EXPECT_TRUE(s.common_tags.empty());
  const auto one = stats({"c1"});
  EXPECT_EQ(one.total_poly_count, 120);
  EXPECT_EQ(tag_names(one), std::vector<std::string>{"wood"});
  EXPECT_EQ(one.common_tags[0].count, 2);
  EXPECT_EQ(one.common_tags[0].total_poly_count, 0);
  EXPECT_EQ(collection_names(one), std::vector<std::string>{"Name c1"});
  // a, b: c1, c1b, c2, favourites, trash.
  EXPECT_EQ(one.related_collections_count, 5);
  // Below c1: c1a (d) and c1b (a, trashed but counted).
  EXPECT_EQ(one.nested_assets_count, 2);
}

TEST_F(CollectionStatsTest, TheFilterNarrowsTheScope) {
  library::FilterDSL blank;
  blank.search = " \t ";
  const auto all = stats({"c1", "c2"});
  EXPECT_EQ(stats({"c1", "c2"}, blank).asset_count, all.asset_count);
  library::FilterDSL search;
  search.search = "tab";
  EXPECT_EQ(stats({"c1", "c2"}, search).asset_count, 1);
  library::FilterDSL types;
  types.types = std::vector<std::string>{"Material", "Texture2D"};
  types.poly_count_range = library::RangeU32{std::nullopt, 10};
  EXPECT_EQ(stats({"c1", "c2"}, types).asset_count, 1);
  library::FilterDSL favourites;
  favourites.favorites = true;
  EXPECT_EQ(stats({"c1", "c2"}, favourites).asset_count, 1);
  favourites.favorites = false;
  EXPECT_EQ(stats({"c1", "c2"}, favourites).asset_count, 3);
  // The filter leaves the figures below the selection alone.
  EXPECT_EQ(stats({"c1"}, search).nested_assets_count, 2);
}

TEST_F(CollectionStatsTest, AtMostTenTypes) {
  const auto p = lib.project("Q");
  for (int i = 0; i < 12; ++i) lib.link(lib.asset(p, "T" + std::to_string(i), "Type" + std::to_string(i)), "c2");
  EXPECT_EQ(stats({"c2"}).types.size(), 10u);
}

TEST_F(CollectionStatsTest, AFailingFigureIsZeroAndSaysWhy) {
  // A loop in the parent chains ends the descendant walk instead of running forever.
  sample::exec(lib.conn(), "UPDATE collections SET parent_id = 'c1b' WHERE id = 'c1'");
  EXPECT_EQ(stats({"c1"}).nested_assets_count, 3);  // c1 now lies below itself
  test::Denial denial(lib.conn(), [](int action, std::string_view table, std::string_view column) {
    return action == SQLITE_READ && table == "collections" && column == "parent_id";
  });
  const auto s = stats({"c1"});
  EXPECT_EQ(s.asset_count, 2);
  EXPECT_EQ(s.name, "Name c1");
  EXPECT_EQ(s.nested_collections_count, 0);
  EXPECT_EQ(s.nested_assets_count, 0);
  EXPECT_NE(err.find("[Backend] ⚠️ Collection stats: nestedCollectionsCount left at 0: "), std::string::npos)
      << err;
  EXPECT_NE(err.find("nestedAssetsCount left at 0"), std::string::npos) << err;
}

// An asset whose source path is neither text nor NULL makes the library's size fail as reading
// every row always has, whether or not its package rows were written; in the trash it counts
// for nothing.
TEST_F(CollectionStatsTest, ASourcePathThatIsNoTextFailsTheLibrarySize) {
  lib.set(b, "source_rel_path = X'6162', size_bytes = 2048");
  lib.set(c, "source_rel_path = 'Props/C.uasset', size_bytes = 1024");
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written);
    if (written) {
      ASSERT_TRUE(db::mend_content_sizes(lib.conn()));
    }
    EXPECT_EQ(stats({"root"}).total_size, 0);
    EXPECT_NE(err.find("[Backend] ⚠️ Collection stats: totalSize left at 0: Invalid column type Blob at index 0, "
                       "name: source_rel_path"),
              std::string::npos)
        << err;
  }
  lib.link(b, "system:trash");
  EXPECT_EQ(stats({"root"}).total_size, 1024);
  EXPECT_EQ(err, "");
}

TEST_F(CollectionStatsTest, TheCommandBorrowsUnderItsOwnPrefix) {
  auto pool = lib.open_pool({.max_size = 1, .connection_timeout = std::chrono::milliseconds(50)});
  shell::Shell shell{2};
  shell.manage(pool);
  shell::register_table(shell, library::stats_commands());
  auto ok = test::call_command(shell, "get_collection_stats", {{"collectionIds", {"c1"}}, {"filter", nullptr}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["assetCount"], 2);
  auto held = pool->get();
  auto refused = test::call_command(shell, "get_collection_stats", {{"collectionIds", Json::array()}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to get DB connection: ")) << refused.error();
}

}  // namespace
