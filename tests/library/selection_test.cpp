// Selection figures, asset types, the description, and the check of assets' files on disk, over
// real libraries and real exported folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "../indexer/indexer_fixture.hpp"
#include "command_calls.hpp"
#include "library/asset_loader_selection.hpp"
#include "library/commands.hpp"
#include "library_fixture.hpp"
#include "shell/command.hpp"

using namespace orlix;
using namespace orlix::library;
namespace fs = std::filesystem;

namespace {

// The order of the types is not part of the check, so they are sorted before comparing; tags and
// collections are compared as they come.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Two assets with tags and collections of every kind the figures tell apart.
struct Selection : test::AssetLibrary {
  std::int64_t a = 0, b = 0;
  Selection() {
    const auto p = project("P");
    // a has the type BP but is given the class Blueprint, and the figures report the class; b is
    // given no class and shows up under its type.
    a = asset(p, "a", "BP");
    b = asset(p, "b", "StaticMesh");
    set(a, "size_bytes = 1536, poly_count = 10, asset_class = 'Blueprint', source_rel_path = 'A/a.uasset'");
    set(b, "size_bytes = 2048, poly_count = 5, source_rel_path = 'B/b.uasset'");
    for (auto id : {a, b}) {
      tag(id, "common");
      tag(id, "common", "auto");  // the same name, another kind: listed twice
      // Still linked to both assets but marked deleted; it must show up neither as shared nor as
      // mixed.
      const auto gone = tag(id, "gone");
      sample::exec(conn(), "UPDATE tags SET deleted = 1 WHERE id = " + std::to_string(gone));
      // Links to system collections, favorites here and trash below, are left out of the
      // collection figures.
      link(id, "system:favorites");
    }
    tag(a, "half");
    link(a, "system:trash");
    collection("c1", "Both");
    collection("c2", "One");
    link(a, "c1");
    link(b, "c1");
    link(a, "c2");
  }
};

}  // namespace

TEST(SelectionFigures, SumsTypesAndSharedTagsAndCollections) {
  Selection lib;
  const std::int64_t none = 999999;
  // A tag or collection is shared when its links reach the number of ids passed in; the others are
  // mixed. For both assets the bar is 2: the two common tags reach it, while half has one link and
  // counts as mixed. With a missing id the bar is 3, so all three live tags are mixed.
  const struct {
    const char* what;
    std::vector<std::int64_t> ids;
    std::int64_t size, polys;
    std::vector<std::string> types, common_tags;
    std::int64_t mixed_tags;
    std::vector<std::string> common_collections;
    std::int64_t mixed_collections;
  } cases[] = {
      {"both", {lib.a, lib.b}, 3584, 15, {"Blueprint", "StaticMesh"}, {"common", "common"}, 1, {"Both"}, 1},
      // An id without a row adds nothing but raises the bar: nothing is shared.
      {"with a missing id", {lib.a, lib.b, none}, 3584, 15, {"Blueprint", "StaticMesh"}, {}, 3, {}, 2},
      // A repeated id counts once in the sums and the links, twice in the bar.
      {"one id twice", {lib.a, lib.a}, 1536, 10, {"Blueprint"}, {}, 3, {}, 2},
      {"nothing there", {none}, 0, 0, {}, {}, 0, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = aggregate_selection_properties(lib.conn(), c.ids);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->total_size, c.size);
    EXPECT_EQ(r->total_poly_count, c.polys);
    EXPECT_EQ(sorted(r->types), c.types);
    EXPECT_EQ(r->common_tags, c.common_tags);
    EXPECT_EQ(r->mixed_tags_count, c.mixed_tags);
    EXPECT_EQ(r->common_collections, c.common_collections);
    EXPECT_EQ(r->mixed_collections_count, c.mixed_collections);
  }
  // An empty list is refused, unlike a list of ids without rows, which gives zeros.
  auto empty = aggregate_selection_properties(lib.conn(), {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "No assets selected");
}

TEST(SelectionFigures, ATotalThatCannotBeComputedIsAnErrorNotZero) {
  test::AssetLibrary lib;
  const auto p = lib.project("P");
  const auto a = lib.asset(p, "a"), b = lib.asset(p, "b");
  // Each size is the largest 64-bit integer, so adding the second overflows, and SQLite's SUM
  // raises an error for that instead of wrapping round.
  for (auto id : {a, b}) lib.set(id, "size_bytes = " + std::to_string(std::numeric_limits<std::int64_t>::max()));
  auto r = aggregate_selection_properties(lib.conn(), {a, b});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to execute size query: integer overflow");
  // One asset alone sums fine.
  auto one = aggregate_selection_properties(lib.conn(), {a});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->total_size, std::numeric_limits<std::int64_t>::max());
}

TEST(AssetTypes, NonEmptyTypesOnceInByteOrder) {
  test::AssetLibrary lib;
  const auto p = lib.project("P");
  // Byte order puts material after the capitals. The type x only marks the row that is turned into
  // a blob below.
  for (const char* type : {"material", "StaticMesh", "Blueprint", "StaticMesh", "", "x"}) lib.asset(p, "a", type);
  sample::exec(lib.conn(), "UPDATE assets SET asset_type = X'00' WHERE asset_type = 'x'");  // a blob is no text
  auto types = list_asset_types(lib.conn());
  ASSERT_TRUE(types) << types.error();
  EXPECT_EQ(*types, (std::vector<std::string>{"Blueprint", "StaticMesh", "material"}));
}

namespace {

class SelectionCommands : public ::testing::Test {
 protected:
  SelectionCommands() {
    // The pool opens the same database file the library fixture filled, so the commands see its
    // rows. lib is declared before shell, so it is built first and destroyed last.
    shell.manage(*db::DbPool::create(lib.root() / "Orlix" / "orlix.db", {.max_size = 2}));
    shell::register_table(shell, library_commands());
  }
  Selection lib;
  shell::Shell shell{4};
};

}  // namespace

TEST_F(SelectionCommands, AnswerTheFiguresInTheirDeclaredForm) {
  const Json ids = {lib.a, lib.b};
  auto figures = test::call_command(shell, "get_aggregated_properties", {{"assetIds", ids}});
  ASSERT_TRUE(figures) << figures.error();
  // The order of the keys is checked too; it is not alphabetical, so a JSON object that sorted its
  // keys would fail.
  std::vector<std::string> keys;
  for (auto& [k, v] : figures->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"totalSize", "types", "commonTags", "mixedTagsCount", "commonCollections",
                                            "mixedCollectionsCount", "totalPolyCount"}));
  EXPECT_EQ(test::error_of(test::call_command(shell, "get_aggregated_properties", {{"assetIds", Json::array()}})),
            "No assets selected");

  auto size = test::call_command(shell, "calculate_selection_size", {{"assetIds", ids}});
  ASSERT_TRUE(size) << size.error();
  // Comparing the dumped text shows that the size is a floating-point number, not the integer
  // 3584. An empty selection gives 0.0 here, where the figures command refuses it.
  EXPECT_EQ(size->dump(), "3584.0");
  auto nothing = test::call_command(shell, "calculate_selection_size", {{"assetIds", Json::array()}});
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ(nothing->dump(), "0.0");

  auto types = test::call_command(shell, "get_asset_types");
  ASSERT_TRUE(types) << types.error();
  // This list comes from the asset type, so a is BP and not the class Blueprint that the figures
  // give.
  EXPECT_EQ(*types, Json({"BP", "StaticMesh"}));
}

TEST_F(SelectionCommands, ADescriptionIsStoredAsGivenAndSearchedThroughTheIndex) {
  // Throws on failure because ASSERT can't be used in a lambda that returns a value.
  auto search = [&](const std::string& word) {
    auto page = test::call_command(shell, "page", {{"request", {{"filter", {{"search", word}}}}}});
    if (!page) throw std::runtime_error(page.error());
    std::vector<std::int64_t> ids;
    for (const auto& item : (*page)["items"]) ids.push_back(item["id"].get<std::int64_t>());
    return ids;
  };
  auto set = [&](std::int64_t id, const std::string& text) {
    return test::call_command(shell, "set_asset_description", {{"assetId", id}, {"description", text}});
  };
  // b: a is in the trash, which the listing leaves out.
  auto first = set(lib.b, "weathered zebra crossing");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->is_null());
  EXPECT_EQ(search("zebra"), (std::vector<std::int64_t>{lib.b}));
  ASSERT_TRUE(set(lib.b, ""));
  // The t: mark shows that empty text is stored, not NULL.
  EXPECT_EQ(test::value(lib.conn(), "SELECT description FROM assets WHERE id = " + std::to_string(lib.b)), "t:");
  // The old word must leave the index as well.
  EXPECT_TRUE(search("zebra").empty());
  // No row for the id: refused, and nothing changes.
  const std::string before = test::value(lib.conn(), "SELECT group_concat(description, '|') FROM assets");
  for (const std::int64_t id : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1'000'000'000}}) {
    auto missing = set(id, "x");
    ASSERT_FALSE(missing) << id;
    EXPECT_EQ(missing.error(), "Asset not found");
  }
  EXPECT_EQ(test::value(lib.conn(), "SELECT group_concat(description, '|') FROM assets"), before);
}

TEST(SelectionCommandsPool, EachCommandWordsAMissingConnectionItsOwnWay) {
  Selection lib;
  shell::Shell shell{4};
  // One connection and a short wait: with it held below, each command runs out of time after about
  // 100 ms instead of hanging.
  auto pool = *db::DbPool::create(lib.root() / "Orlix" / "orlix.db",
                                  {.max_size = 1, .connection_timeout = std::chrono::milliseconds(100)});
  shell.manage(pool);
  shell::register_table(shell, library_commands());
  auto held = pool->get();  // the only connection, kept for the whole test
  ASSERT_TRUE(held) << held.error();
  const Json ids = {lib.a};
  // The arguments are complete, so what fails is getting the connection; the project id 1 is not
  // reached.
  const struct {
    const char* command;
    Json args;
    const char* prefix;  // before the pool's own text
  } cases[] = {
      {"get_aggregated_properties", {{"assetIds", ids}}, ""},
      {"calculate_selection_size", {{"assetIds", ids}}, ""},
      {"get_asset_types", Json::object(), "Failed to get DB connection from pool: "},
      {"validate_asset_sources", {{"assetIds", ids}, {"projectId", 1}}, "Failed to get DB connection: "},
      {"set_asset_description", {{"assetId", lib.a}, {"description", "x"}}, ""},
  };
  // Taken from a real failed wait, so the test checks only each command's prefix and not the
  // pool's own wording.
  const std::string pool_text = pool->get().error();  // the pool's own text for a wait that ran out
  for (const auto& c : cases)
    EXPECT_EQ(test::error_of(test::call_command(shell, c.command, c.args)), c.prefix + pool_text) << c.command;
}
