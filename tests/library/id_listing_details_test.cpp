/*
 * Checks three reads of the library against small hand-made sets of rows: the ids behind a page
 * request, the assets offered to the AI, and the full details of one or several assets. Each test
 * makes its own AssetLibrary, fills it through the fixture's helpers or raw SQL, and then queries
 * the same connection. The cases centre on rows that are incomplete: a project that is gone, a
 * NULL or empty preview, a deleted tag, an unknown id, a value of the wrong kind.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "library/asset_details.hpp"
#include "library/asset_loader.hpp"
#include "library_fixture.hpp"

using namespace orlix;
using namespace orlix::library;

namespace {

// A refused request throws, so a mistake in the test's own text ends the test here and cannot be
// taken for a failed query.
PageRequest page_request(std::string_view text) {
  auto r = read_page_request(Json::parse(text));
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

}  // namespace

TEST(IdListings, IgnoreLimitAndCursorAndListOrphans) {
  test::AssetLibrary lib;
  const auto p = lib.project("P");
  const auto gone = lib.project("Gone");
  const auto b = lib.asset(p, "b");
  // Added after "b" but expected before it, which tells name order from id order.
  const auto a = lib.asset(p, "A");
  const auto orphan = lib.asset(gone, "c");
  // The name "0" would sort first, so a trashed asset that slipped into the listing would show at
  // once.
  const auto trashed = lib.asset(p, "0");
  lib.link(trashed, "system:trash");
  // Foreign keys are off for the delete so that the asset keeps its project_id while the project
  // row goes; with them on, the delete would be refused or would cascade.
  sample::exec(lib.conn(), "PRAGMA foreign_keys = OFF; DELETE FROM projects WHERE id = " + std::to_string(gone) +
                               "; PRAGMA foreign_keys = ON;");
  // The second request would cut a page to one row, yet all three ids are expected from both.
  for (const char* text : {R"({})", R"({"limit":1,"cursor":"bm9wZQ=="})"}) {
    auto ids = query_page_ids(lib.conn(), page_request(text));
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(*ids, (std::vector<std::int64_t>{a, b, orphan})) << text;
  }
  // The page lists the orphan too, with an empty project name, rather than failing.
  auto page = query_asset_page(lib.conn(), page_request(R"({"sort":[{"field":"projectName","direction":"asc"}]})"));
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->items.size(), 3u);
  // The missing project's name reads as empty text, which sorts ahead of "P" in ascending order.
  EXPECT_EQ(page->items[0].id, orphan);
  EXPECT_EQ(page->items[0].project_name, "");
}

// A NULL preview path keeps an asset out, while an empty one still counts as a path. Of the three
// assets, A and B remain, and A's NULL poly_count reads as 0.
TEST(IdListings, AiCandidatesHaveAPreviewPath) {
  test::AssetLibrary lib;
  const auto p = lib.project("P");
  const auto with_preview = lib.asset(p, "A");
  lib.set(with_preview, "preview_path = '/x/a.png', poly_count = NULL");
  const auto empty_preview = lib.asset(p, "B", "Material");
  lib.set(empty_preview, "preview_path = '', poly_count = 12");
  const auto no_preview = lib.asset(p, "C");
  lib.set(no_preview, "preview_path = NULL");
  auto all = get_assets_for_ai(lib.conn(), page_request("{}"));
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].asset_id, with_preview);
  EXPECT_EQ((*all)[0].preview_path, "/x/a.png");
  EXPECT_EQ((*all)[0].poly_count, 0);
  EXPECT_EQ((*all)[0].project_id, p);
  EXPECT_EQ((*all)[1].asset_id, empty_preview);
  EXPECT_EQ((*all)[1].preview_path, "");
  EXPECT_EQ((*all)[1].asset_type, "Material");
  EXPECT_EQ((*all)[1].poly_count, 12);
}

TEST(AssetDetails, OneAndMany) {
  test::AssetLibrary lib;
  const auto p = lib.project("P");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(lib.asset(p, "A" + std::to_string(i)));
  const auto seven = ids[6], three = ids[2];
  lib.collection("folder-x", "Props");
  lib.collection("user-y", "Picked");
  lib.collection("project-" + std::to_string(p), "P");
  for (const char* c : {"system:favorites", "system:trash", "folder-x", "user-y"}) lib.link(seven, c);
  lib.tag(seven, "rock", "auto");
  // The same name under another type is a second tag row, so "rock" is expected twice below.
  lib.tag(seven, "rock", "ai");
  const auto deleted = lib.tag(seven, "gone");
  // The link to this tag stays; the mark on the tag row alone must hide it.
  sample::exec(lib.conn(), "UPDATE tags SET deleted = 1 WHERE id = " + std::to_string(deleted));
  lib.set(seven, "approx_size_x = 120.4, approx_size_y = 80.6");

  auto one = load_asset_details(lib.conn(), seven);
  ASSERT_TRUE(one) << one.error();
  EXPECT_TRUE(one->is_favorite);
  auto names = one->collections;
  // Sorted so that the check does not depend on the order the collections are read in. The two
  // system collections are linked as well but must not be named.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Picked", "Props"}));
  EXPECT_EQ(one->tags, (std::vector<std::string>{"rock", "rock"}));
  // Sizes are rounded to whole numbers: 120.4 gives 120 and 80.6 gives 81. The third was never set
  // and shows as 0.
  EXPECT_EQ(one->dimensions, "120x81x0");

  // An id with no asset is skipped and a repeated id is answered once, so four ids give two
  // records, in the order first asked.
  auto many = load_assets_details(lib.conn(), {seven, three, 999, seven});
  ASSERT_TRUE(many) << many.error();
  ASSERT_EQ(many->size(), 2u);
  EXPECT_EQ((*many)[0].id, seven);
  EXPECT_EQ((*many)[1].id, three);
  EXPECT_EQ(encode((*many)[0]), encode(*one)) << "the list form fills the same record";
  EXPECT_TRUE((*many)[1].tags.empty());

  auto none = load_assets_details(lib.conn(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Alone, an unknown id is an error, unlike in the list form.
  auto missing = load_asset_details(lib.conn(), 999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to query asset details: Query returned no rows");

  // Details keep their inner join: an asset whose project row is gone has none.
  sample::exec(lib.conn(), "PRAGMA foreign_keys = OFF; DELETE FROM projects; PRAGMA foreign_keys = ON;");
  EXPECT_FALSE(load_asset_details(lib.conn(), three));

  // SQLite keeps text that is no number even in a numeric column, so this row can be stored but
  // not mapped.
  sample::exec(lib.conn(), "UPDATE assets SET preview_count = 'x' WHERE id = " + std::to_string(three));
  lib.project("Q");
  // The assets need a project again, or the inner join would drop the rows before the bad value is
  // read.
  sample::exec(lib.conn(), "UPDATE assets SET project_id = (SELECT id FROM projects WHERE name = 'Q')");
  // One row that cannot be mapped fails the whole list, though the other is sound.
  auto bad = load_assets_details(lib.conn(), {seven, three});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to map asset row: ")) << bad.error();
}
