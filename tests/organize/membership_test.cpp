/*
 * Checks linking and unlinking of assets, and the version stamp of the collection data, against a
 * migrated SQLite library. Most changes go in through the organize functions and are read back
 * with plain SQL, so a test sees what was stored and not just what a call reports. Values read
 * this way carry a type prefix, "t:" for text and "i:" for integers, and results are flattened to
 * "ok" or "error: ..." for comparison. The membership tests start with the built-in collections in
 * place; the stamp tests start without them, so their counts begin at zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "organize/membership.hpp"
#include "organize_fixture.hpp"

using namespace orlix;
using test::OrganizeLibrary;

namespace {

// Four assets of one project and two empty user collections. GoogleTest builds the fixture anew
// for each test, so links never carry over from one test to the next.
class Membership : public OrganizeLibrary {
 protected:
  Membership() {
    const auto p = project();
    for (auto& id : a) id = asset(p);
    collection("shelf");
    collection("other");
  }
  std::string links(std::int64_t asset_id) {
    // The inner query sorts the rows before group_concat joins them, so the text does not depend
    // on the order of linking: an asset in two collections reads "t:other@100,shelf@100".
    return value("SELECT group_concat(collection_id || '@' || added_at) FROM (SELECT collection_id, added_at FROM "
                 "asset_collections WHERE asset_id = " +
                 std::to_string(asset_id) + " ORDER BY collection_id)");
  }
  std::string add(const std::string& collection, std::vector<std::int64_t> ids, std::int64_t at = 100) {
    return test::outcome(organize::link_assets(conn(), collection, ids, at));
  }
  std::int64_t a[4] = {};
};

class Stamp : public OrganizeLibrary {
 protected:
  Stamp() : OrganizeLibrary(false) {}
  std::string stamp() {
    // A failed read becomes an exception, which GoogleTest reports as a test failure, so callers
    // can compare the text directly.
    auto v = organize::collections_data_version(conn());
    if (!v) throw std::runtime_error(v.error());
    return *v;
  }
};

}  // namespace

TEST_F(Membership, AddingIsAllOrNothingAndKeepsTheFirstTime) {
  // a[0] stands twice in the list: a duplicate within one call is no failure.
  EXPECT_EQ(add("shelf", {a[0], a[1], a[0]}, 100), "ok");
  EXPECT_EQ(add("shelf", {a[1], a[2]}, 200), "ok");
  EXPECT_EQ(links(a[0]), "t:shelf@100");
  EXPECT_EQ(links(a[1]), "t:shelf@100") << "an existing link keeps its first time";
  EXPECT_EQ(links(a[2]), "t:shelf@200");

  // A failing id rolls back the ids before it, too.
  EXPECT_EQ(add("other", {a[0], a[3], 999'999}), "error: FOREIGN KEY constraint failed");
  // a[3] exists, so the collection is what breaks the key: system:unsorted has no row that a link
  // could refer to.
  EXPECT_EQ(add("system:unsorted", {a[3]}), "error: FOREIGN KEY constraint failed");
  EXPECT_EQ(value("SELECT COUNT(*) FROM asset_collections WHERE collection_id != 'shelf'"), "i:0");
  // A failed call must also end its transaction, or later statements on this connection would run
  // inside it.
  EXPECT_FALSE(conn().in_transaction());

  EXPECT_EQ(add("shelf", {}), "ok") << "an empty list is an empty transaction";
}

TEST_F(Membership, RemovingFromOneOrFromEveryUserCollection) {
  const auto p = project("Second");
  // type and is_system are left to the column defaults here, and the removal from user collections
  // below must still take this collection in.
  exec(fmt::format("INSERT INTO collections (id, name, order_index, created_at, updated_at) VALUES "
                   "('project-{}', 'Second', 0, 0, 0)",
                   p));
  collection("folder", fmt::format("project-{}", p));
  for (const char* c : {"shelf", "other", "system:favorites", "system:trash", "folder"})
    ASSERT_EQ(add(c, {a[0], a[1]}), "ok");
  ASSERT_EQ(add(fmt::format("project-{}", p), {a[0]}), "ok");

  // a[3] was never on the shelf and 42 has no link either; ids without a link are passed over and
  // do not stop the removal of a[0].
  EXPECT_EQ(test::outcome(organize::unlink_assets(conn(), "shelf", std::vector<std::int64_t>{a[0], a[3], 42})), "ok");
  EXPECT_EQ(links(a[0]),
            "t:folder@100,other@100," + fmt::format("project-{}", p) + "@100,system:favorites@100,system:trash@100");

  // The nested folder and the project's own collection count as user collections, so only the two
  // system links stay. a[1] is not in the list and keeps all of its links.
  EXPECT_EQ(test::outcome(organize::unlink_from_user_collections(conn(), std::vector<std::int64_t>{a[0]})), "ok");
  EXPECT_EQ(links(a[0]), "t:system:favorites@100,system:trash@100");
  EXPECT_EQ(links(a[1]), "t:folder@100,other@100,shelf@100,system:favorites@100,system:trash@100");
  EXPECT_EQ(test::outcome(organize::unlink_from_user_collections(conn(), {})), "ok");
}

TEST_F(Membership, AFailingRemovalUndoesTheWholeCall) {
  ASSERT_EQ(add("shelf", {a[0], a[1]}), "ok");
  // RAISE(ABORT) undoes only the statement it stops. If a[0] went in an earlier statement, only a
  // rollback by the call itself can bring it back, which the count of 2 below shows.
  exec(fmt::format("CREATE TEMP TRIGGER refuse BEFORE DELETE ON asset_collections WHEN OLD.asset_id = {} "
                   "BEGIN SELECT RAISE(ABORT, 'held'); END",
                   a[1]));
  EXPECT_EQ(test::outcome(organize::unlink_assets(conn(), "shelf", std::vector<std::int64_t>{a[0], a[1]})),
            "error: held");
  EXPECT_EQ(value("SELECT COUNT(*) FROM asset_collections"), "i:2");
}

// Many ids at once write each asset's collection names into the search index once, after the
// statement; the index then holds what one link or unlink at a time writes through the
// triggers, and searches (a phrase across two collection names among them) answer alike.
TEST_F(Membership, ManyIdsAtOnceLeaveTheSearchIndexAsOneAtATime) {
  const auto p = project();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 1000; ++i) ids.push_back(asset(p));
  exec("INSERT INTO collections (id, name, order_index, type, is_system, created_at, updated_at) VALUES "
       "('stone', 'Stone Wall', 0, 'user', 0, 5, 5), ('moss', 'Moss Rock', 1, 'user', 0, 5, 5), ('rock', 'Rock', 2, "
       "'user', 0, 5, 5)");
  // Takes every step-th id from offset on: every(3, 1) picks positions 1, 4, ... 997, which is 333
  // ids. No change below is smaller than that, so each is split when a call may hold only 100.
  auto every = [&](int step, int offset) {
    std::vector<std::int64_t> out;
    for (std::size_t i = static_cast<std::size_t>(offset); i < ids.size(); i += static_cast<std::size_t>(step))
      out.push_back(ids[i]);
    return out;
  };
  // The changes overlap, so an asset's list of names grows and shrinks. Position 3 gets stone and
  // favorites, loses stone with the user collections, and gets it back in the last change.
  struct Change {
    const char* what;
    const char* collection;  // empty: out of every user collection
    std::vector<std::int64_t> ids;
  };
  // Each change holds enough ids to be written at once when given in one call.
  const std::vector<Change> changes = {
      {"link", "stone", every(1, 0)},   {"link", "moss", every(2, 0)},
      {"link", "rock", every(3, 1)},    {"link", "system:favorites", every(3, 0)},
      {"link", "moss", every(2, 0)},  // already linked: no change
      {"unlink", "stone", every(3, 2)}, {"unlink", "", every(2, 1)},
      {"link", "stone", every(3, 0)},
  };
  const std::vector<std::string> searches = {
      "collections:stone",         "collections:\"wall moss\"",  "collections:\"stone wall\"", "collections:rock",
      "collections:\"moss rock\"", "collections:\"rock stone\"", "collections:favorites",      "wall NOT moss"};
  const std::string index_rows = "SELECT rowid, name, tags, collections, description FROM assets_fts ORDER BY rowid";
  const std::string trigger = "SELECT sql FROM sqlite_master WHERE name = 'asset_collections_ai'";
  const test::Rows start = test::rows(conn(), index_rows);
  const std::string trigger_before = value(trigger);

  // Runs every change with calls of at most `per_call` ids; answers the index and the searches.
  auto run = [&](std::size_t per_call) {
    for (const auto& c : changes)
      for (std::size_t from = 0; from < c.ids.size(); from += per_call) {
        // A view into c.ids, shortened at the end of the list: 333 ids at 100 per call go in as
        // 100, 100, 100 and 33.
        const std::span<const std::int64_t> part(c.ids.data() + from, std::min(per_call, c.ids.size() - from));
        const auto r = std::string(c.what) == "link" ? organize::link_assets(conn(), c.collection, part, 100)
                       : *c.collection               ? organize::unlink_assets(conn(), c.collection, part)
                                                     : organize::unlink_from_user_collections(conn(), part);
        EXPECT_TRUE(r) << r.error();
      }
    std::vector<test::Rows> out = {test::rows(conn(), index_rows)};
    for (const auto& q : searches)
      out.push_back(
          test::rows(conn(), "SELECT rowid FROM assets_fts WHERE assets_fts MATCH '" + q + "' ORDER BY rowid"));
    // With every link gone the index must be back at its first state; otherwise the second run
    // would start from other rows and the two could not be compared.
    exec("DELETE FROM asset_collections");
    EXPECT_EQ(test::rows(conn(), index_rows), start);
    return out;
  };
  const auto by_trigger = run(100);
  const auto all_at_once = run(ids.size());
  ASSERT_EQ(by_trigger.size(), searches.size() + 1);
  for (std::size_t i = 0; i < by_trigger.size(); ++i) {
    // Slot 0 holds the index rows, so slot i belongs to searches[i - 1].
    SCOPED_TRACE(i == 0 ? std::string("index rows") : searches[i - 1]);
    EXPECT_EQ(all_at_once[i], by_trigger[i]);
  }
  // Slot 6 is the phrase "rock stone", which needs a name ending in Rock directly before Stone
  // Wall. Without this check, two empty answers would also pass as equal.
  EXPECT_FALSE(by_trigger[6].empty()) << "a phrase across two names finds its assets";
  EXPECT_EQ(value(trigger), trigger_before);
  EXPECT_EQ(value("SELECT COUNT(*) FROM system_flags"), "i:0");
}

TEST_F(Membership, AssetIdsOfACollection) {
  ASSERT_EQ(add("shelf", {a[2], a[0]}), "ok");
  auto ids = organize::collection_asset_ids(conn(), "shelf");
  ASSERT_TRUE(ids) << ids.error();
  // a[2] was linked first; sorting keeps the comparison free of the order in which the ids come
  // back.
  std::sort(ids->begin(), ids->end());
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{a[0], a[2]}));
  for (const char* none : {"missing", "system:unsorted", "system:all"})
    EXPECT_EQ(organize::collection_asset_ids(conn(), none)->size(), 0u) << none;
}

// After "v1" the numbers follow the collections, their highest updated_at, the assets outside the
// trash, the highest asset mtime, the projects, the tags and the asset links.
TEST_F(Stamp, EmptyLibraryAndWhichNumberMovesForEachChange) {
  EXPECT_EQ(stamp(), "v1_0_0_0_0_0_0_0");

  const auto p = project();
  const auto x = asset(p), y = asset(p);
  exec("INSERT INTO collections (id, name, order_index, created_at, updated_at) VALUES ('c1', 'C1', 0, 10, 10), "
       "('c2', 'C2', 0, 20, 20)");
  exec(fmt::format("UPDATE assets SET mtime = 5000 WHERE id = {}", x));
  ASSERT_TRUE(organize::link_assets(conn(), "c1", std::vector<std::int64_t>{x}, 1));
  EXPECT_EQ(stamp(), "v1_2_20_2_5000_1_0_1");

  // Each change moves its own number and no other.
  struct Case {
    std::string sql;
    const char* after;
  } cases[] = {
      {"INSERT INTO collections (id, name, order_index, type, is_system, created_at, updated_at) VALUES "
       "('system:trash', 'Trash', 0, 'system', 1, 0, 0)",
       "v1_3_20_2_5000_1_0_1"},
      {"UPDATE collections SET updated_at = 90 WHERE id = 'c1'", "v1_3_90_2_5000_1_0_1"},
      {fmt::format("INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES ({}, 'system:trash', 0)",
                   y),
       "v1_3_90_1_5000_1_0_2"},
      {fmt::format("UPDATE assets SET mtime = 7000 WHERE id = {}", y), "v1_3_90_1_7000_1_0_2"},
      {"INSERT INTO tags (name, tag_type, created_at) VALUES ('t', 'custom', 0)", "v1_3_90_1_7000_1_1_2"},
      {"INSERT INTO projects (name, path, uuid) VALUES ('Q', '/q/Q.uproject', 'uq')", "v1_3_90_1_7000_2_1_2"},
      {fmt::format("DELETE FROM asset_collections WHERE asset_id = {} AND collection_id = 'system:trash'", y),
       "v1_3_90_2_7000_2_1_1"},
  };
  // The cases build on one another, so their order matters. The trash link moves two numbers,
  // assets from 2 to 1 and links from 1 to 2, and the trashed asset's mtime of 7000 still counts
  // as the highest.
  for (const auto& c : cases) {
    exec(c.sql);
    EXPECT_EQ(stamp(), c.after) << c.sql;
  }

  // A trash link whose asset is gone (written while foreign keys were off) is not counted.
  exec("PRAGMA foreign_keys = OFF");
  exec("INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES (987654, 'system:trash', 0)");
  exec("PRAGMA foreign_keys = ON");
  // The link number rises to 2, but the assets outside the trash stay at 2; taking the number of
  // trash links from the number of assets would give 1.
  EXPECT_EQ(stamp(), "v1_3_90_2_7000_2_1_2");
  exec("DELETE FROM asset_collections WHERE asset_id = 987654");

  // Moving an asset between collections and changing a cover leave the stamp as it was.
  const std::string before = stamp();
  // One link goes and one comes, so the total stays 1. The new added_at has no part in the stamp,
  // and neither call may change updated_at in a way that moves the highest value from 90.
  ASSERT_TRUE(organize::unlink_assets(conn(), "c1", std::vector<std::int64_t>{x}));
  ASSERT_TRUE(organize::link_assets(conn(), "c2", std::vector<std::int64_t>{x}, 2));
  exec("UPDATE collections SET cover_path = '/covers/c2.jpg' WHERE id = 'c2'");
  EXPECT_EQ(stamp(), before);
}
