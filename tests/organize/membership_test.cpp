#include <gtest/gtest.h>

#include "organize/membership.hpp"
#include "organize_fixture.hpp"

using namespace orlix;
using test::OrganizeLibrary;

namespace {

class Membership : public OrganizeLibrary {
 protected:
  Membership() {
    const auto p = project();
    for (auto& id : a) id = asset(p);
    collection("shelf");
    collection("other");
  }
  std::string links(std::int64_t asset_id) {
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
    auto v = organize::collections_data_version(conn());
    if (!v) throw std::runtime_error(v.error());
    return *v;
  }
};

}  // namespace

TEST_F(Membership, AddingIsAllOrNothingAndKeepsTheFirstTime) {
  EXPECT_EQ(add("shelf", {a[0], a[1], a[0]}, 100), "ok");
  EXPECT_EQ(add("shelf", {a[1], a[2]}, 200), "ok");
  EXPECT_EQ(links(a[0]), "t:shelf@100");
  EXPECT_EQ(links(a[1]), "t:shelf@100") << "an existing link keeps its first time";
  EXPECT_EQ(links(a[2]), "t:shelf@200");

  // A failing id rolls back the ids before it, too.
  EXPECT_EQ(add("other", {a[0], a[3], 999'999}), "error: FOREIGN KEY constraint failed");
  EXPECT_EQ(add("system:unsorted", {a[3]}), "error: FOREIGN KEY constraint failed");
  EXPECT_EQ(value("SELECT COUNT(*) FROM asset_collections WHERE collection_id != 'shelf'"), "i:0");
  EXPECT_FALSE(conn().in_transaction());

  EXPECT_EQ(add("shelf", {}), "ok") << "an empty list is an empty transaction";
}

TEST_F(Membership, RemovingFromOneOrFromEveryUserCollection) {
  const auto p = project("Second");
  exec(fmt::format("INSERT INTO collections (id, name, order_index, created_at, updated_at) VALUES "
                   "('project-{}', 'Second', 0, 0, 0)",
                   p));
  collection("folder", fmt::format("project-{}", p));
  for (const char* c : {"shelf", "other", "system:favorites", "system:trash", "folder"}) ASSERT_EQ(add(c, {a[0], a[1]}), "ok");
  ASSERT_EQ(add(fmt::format("project-{}", p), {a[0]}), "ok");

  EXPECT_EQ(test::outcome(organize::unlink_assets(conn(), "shelf", std::vector<std::int64_t>{a[0], a[3], 42})), "ok");
  EXPECT_EQ(links(a[0]), "t:folder@100,other@100," + fmt::format("project-{}", p) +
                             "@100,system:favorites@100,system:trash@100");

  EXPECT_EQ(test::outcome(organize::unlink_from_user_collections(conn(), std::vector<std::int64_t>{a[0]})), "ok");
  EXPECT_EQ(links(a[0]), "t:system:favorites@100,system:trash@100");
  EXPECT_EQ(links(a[1]), "t:folder@100,other@100,shelf@100,system:favorites@100,system:trash@100");
  EXPECT_EQ(test::outcome(organize::unlink_from_user_collections(conn(), {})), "ok");
}

TEST_F(Membership, AFailingRemovalUndoesTheWholeCall) {
  ASSERT_EQ(add("shelf", {a[0], a[1]}), "ok");
  exec(fmt::format("CREATE TEMP TRIGGER refuse BEFORE DELETE ON asset_collections WHEN OLD.asset_id = {} "
                   "BEGIN SELECT RAISE(ABORT, 'held'); END",
                   a[1]));
  EXPECT_EQ(test::outcome(organize::unlink_assets(conn(), "shelf", std::vector<std::int64_t>{a[0], a[1]})),
            "error: held");
  EXPECT_EQ(value("SELECT COUNT(*) FROM asset_collections"), "i:2");
}

TEST_F(Membership, AssetIdsOfACollection) {
  ASSERT_EQ(add("shelf", {a[2], a[0]}), "ok");
  auto ids = organize::collection_asset_ids(conn(), "shelf");
  ASSERT_TRUE(ids) << ids.error();
  std::sort(ids->begin(), ids->end());
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{a[0], a[2]}));
  for (const char* none : {"missing", "system:unsorted", "system:all"})
    EXPECT_EQ(organize::collection_asset_ids(conn(), none)->size(), 0u) << none;
}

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
  for (const auto& c : cases) {
    exec(c.sql);
    EXPECT_EQ(stamp(), c.after) << c.sql;
  }

  // A trash link whose asset is gone (written while foreign keys were off) is not counted.
  exec("PRAGMA foreign_keys = OFF");
  exec("INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES (987654, 'system:trash', 0)");
  exec("PRAGMA foreign_keys = ON");
  EXPECT_EQ(stamp(), "v1_3_90_2_7000_2_1_2");
  exec("DELETE FROM asset_collections WHERE asset_id = 987654");

  // Moving an asset between collections and changing a cover leave the stamp as it was.
  const std::string before = stamp();
  ASSERT_TRUE(organize::unlink_assets(conn(), "c1", std::vector<std::int64_t>{x}));
  ASSERT_TRUE(organize::link_assets(conn(), "c2", std::vector<std::int64_t>{x}, 2));
  exec("UPDATE collections SET cover_path = '/covers/c2.jpg' WHERE id = 'c2'");
  EXPECT_EQ(stamp(), before);
}
