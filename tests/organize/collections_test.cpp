/*
 * Runs the collection functions straight on a library database, without the dispatcher: the
 * built-in rows made at start, then listing, creating, deleting, moving, renaming and colouring.
 * `BuiltIns` begins without the built-in rows and adds them itself, while `Tree` begins with them
 * in place. Their helpers turn results into plain text or rows, so a test can compare a refusal
 * word for word and then check what the tables hold. Times are passed in or come from a fixed
 * clock wherever a test checks them. "Unsorted" appears in listings but has no row, which several
 * refusals depend on.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "organize/collections.hpp"
#include "organize_fixture.hpp"

using namespace orlix;
using organize::CollectionRecord;
using test::OrganizeLibrary;

namespace {

// Builds the fixed clocks' answers; a negative count gives a time before 1970.
std::chrono::system_clock::time_point at_millis(std::int64_t ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// Joins the ids with commas in list order, so one comparison checks both which records came and
// their order.
std::string ids_of(const std::vector<CollectionRecord>& list) {
  std::string out;
  for (const auto& r : list) out += (out.empty() ? "" : ",") + r.id;
  return out;
}

// The reference points into `list`, so the list must outlive it. An id that is not there throws,
// which fails the test with the id named.
const CollectionRecord& find(const std::vector<CollectionRecord>& list, const std::string& id) {
  for (const auto& r : list)
    if (r.id == id) return r;
  throw std::runtime_error("no record " + id);
}

// Runs `fn` with standard output captured; answers what it printed.
template <class F>
std::string printed(F fn) {
  // Calls must not be nested: gtest allows one capture of standard output at a time.
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

class BuiltIns : public OrganizeLibrary {
 protected:
  // False leaves the built-in rows out, so the collections table starts empty.
  BuiltIns() : OrganizeLibrary(false) {}
  // The result leaves through the captured `r`, because `printed` itself returns the text, which
  // is dropped here.
  std::expected<void, std::string> ensure(std::int64_t ms) {
    std::expected<void, std::string> r;
    printed([&] { r = organize::ensure_system_collections(conn(), [ms] { return at_millis(ms); }); });
    return r;
  }
  test::Rows rows() {
    return test::rows(conn(),
                      "SELECT id, name, parent_id, order_index, color, icon, type, is_system, created_at, updated_at "
                      "FROM collections ORDER BY id");
  }
};

class Tree : public OrganizeLibrary {
 protected:
  // A failed listing throws, so tests that expect a failure or want the printed text call
  // `list_all_collections` themselves.
  std::vector<CollectionRecord> list() {
    std::expected<std::vector<CollectionRecord>, std::string> r;
    printed([&] { r = organize::list_all_collections(conn()); });
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }
  // The creation time is always 1234. With no id given, `make_collection` makes one up.
  std::expected<CollectionRecord, std::string> create(const std::string& name, std::optional<std::string> parent = {},
                                                      std::optional<std::string> id = {}) {
    return organize::make_collection(conn(), {name, parent, id}, 1234);
  }
  // Answers "ok" or "error: " and the message; the printed text is handed over when `out` is
  // given.
  std::string remove(const std::string& id, std::string* out = nullptr) {
    std::expected<void, std::string> r;
    const std::string text = printed([&] { r = organize::delete_collection_tree(conn(), id); });
    if (out) *out = text;
    return test::outcome(r);
  }
  // The clock is fixed at 777, so a row that was really moved can be told by its `updated_at`.
  std::string move(const std::string& id, std::optional<std::string> parent, int order = 0) {
    return test::outcome(organize::move_collection(conn(), id, parent, order, [] { return at_millis(777); }));
  }
  // Answers the marked form: "t:" and the parent's id, or "NULL" at the top level.
  std::string parent_of(const std::string& id) {
    return value("SELECT parent_id FROM collections WHERE id = '" + id + "'");
  }
};

}  // namespace

TEST_F(BuiltIns, AFreshLibraryGetsBothRowsWithOneTime) {
  // The time is in milliseconds, and the 123 at its end must reach all four time columns
  // unrounded.
  ASSERT_TRUE(ensure(1'700'000'000'123)) << "first start";
  EXPECT_EQ(rows(), (test::Rows{{"t:system:favorites", "t:Favorites", "NULL", "i:-100", "t:#eab308", "t:star",
                                 "t:system", "i:1", "i:1700000000123", "i:1700000000123"},
                                {"t:system:trash", "t:Trash", "NULL", "i:-99", "t:#ef4444", "t:trash", "t:system",
                                 "i:1", "i:1700000000123", "i:1700000000123"}}));
}

TEST_F(BuiltIns, ALaterStartKeepsWhatTheUserChanged) {
  ASSERT_TRUE(ensure(10));
  exec("INSERT INTO collections (id, name, order_index, created_at, updated_at) VALUES ('box', 'Box', 0, 0, 0)");
  // The name, the parent and the colour are changed behind the function's back, on both built-ins
  // between them.
  exec("UPDATE collections SET name = 'Bin', parent_id = 'box', cover_path = '/c.jpg' WHERE id = 'system:trash'");
  exec("UPDATE collections SET color = '#000000' WHERE id = 'system:favorites'");
  const auto before = rows();
  std::string out;
  testing::internal::CaptureStdout();
  // Called without `ensure`, since the printed line is checked too. The clock says 99 where the
  // rows were made at 10, so a rewritten time would show in the comparison.
  ASSERT_TRUE(organize::ensure_system_collections(conn(), [] { return at_millis(99); }));
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rows(), before);
  EXPECT_NE(out.find("[Orlix DB] ✅ Системні колекції перевірено"), std::string::npos) << out;
}

TEST_F(BuiltIns, OnlyFavouritesPresentAddsTheTrashAlone) {
  // This row differs from the default in name, position and colour. All of that must stay, even
  // the NULL colour and icon: a row that exists is not completed.
  exec("INSERT INTO collections (id, name, order_index, type, is_system, created_at, updated_at) VALUES "
       "('system:favorites', 'Stars', 4, 'system', 1, 1, 2)");
  ASSERT_TRUE(ensure(50));
  EXPECT_EQ(rows(), (test::Rows{{"t:system:favorites", "t:Stars", "NULL", "i:4", "NULL", "NULL", "t:system", "i:1",
                                 "i:1", "i:2"},
                                {"t:system:trash", "t:Trash", "NULL", "i:-99", "t:#ef4444", "t:trash", "t:system",
                                 "i:1", "i:50", "i:50"}}));
}

TEST_F(BuiltIns, AClockBefore1970GivesZero) {
  // One day before 1970, in milliseconds.
  ASSERT_TRUE(ensure(-86'400'000));
  EXPECT_EQ(value("SELECT group_concat(created_at || '/' || updated_at) FROM collections"), "t:0/0,0/0");
  EXPECT_EQ(clock::millis_or_zero(at_millis(-1)), 0);
  // Part milliseconds are cut off, not rounded: 1,999 microseconds give 1.
  EXPECT_EQ(clock::millis_or_zero(std::chrono::system_clock::time_point(std::chrono::microseconds(1999))), 1);
}

TEST_F(BuiltIns, AFailedInsertNamesTheRowAndStopsBeforeTheTrash) {
  // The favourites row fails on a trigger: the trash is not tried.
  exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON collections WHEN NEW.id = 'system:favorites' "
       "BEGIN SELECT RAISE(ABORT, 'no room'); END");
  auto r = ensure(1);
  ASSERT_FALSE(r);
  // The trigger's own message follows the name of the row that failed.
  EXPECT_EQ(r.error(), "Failed to create system collection 'system:favorites': no room");
  EXPECT_EQ(value("SELECT COUNT(*) FROM collections"), "i:0");
}

TEST(CollectionRecordJson, KeysInOrderAndAbsentMembersLeftOut) {
  // Parent, colour, icon and cover are not set here, and their keys must be missing from the text,
  // not null.
  CollectionRecord bare{.id = "a",
                        .name = "A",
                        .order = 2,
                        .type = "user",
                        .is_system = false,
                        .created_at = 5,
                        .updated_at = 6,
                        .item_count = 0};
  EXPECT_EQ(
      organize::to_json(bare).dump(),
      R"({"id":"a","name":"A","order":2,"type":"user","isSystem":false,"createdAt":5,"updatedAt":6,"itemCount":0})");
  // With all members set the key order is fixed as well. The quote marks in the name are escaped,
  // the letters outside ASCII are not.
  CollectionRecord full{.id = "b",
                        .name = "Ünï \"q\"",
                        .parent_id = "a",
                        .order = -3,
                        .color = "#fff",
                        .icon = "star",
                        .type = "system",
                        .is_system = true,
                        .created_at = 1,
                        .updated_at = 2,
                        .item_count = 9,
                        .cover_path = "/c/b.jpg"};
  EXPECT_EQ(organize::to_json(full).dump(),
            R"({"id":"b","name":"Ünï \"q\"","parentId":"a","order":-3,"color":"#fff","icon":"star","type":"system",)"
            R"("isSystem":true,"createdAt":1,"updatedAt":2,"itemCount":9,"coverPath":"/c/b.jpg"})");
  // Unset times and an unset system flag are left out, but the position and the item count are
  // plain numbers and are written even when 0.
  CollectionRecord none{.id = "c", .name = "", .type = "user"};
  EXPECT_EQ(organize::to_json(none).dump(), R"({"id":"c","name":"","order":0,"type":"user","itemCount":0})");
}

TEST_F(Tree, ANewLibraryListsTheBuiltInsThenUnsortedLast) {
  const auto listed = list();
  ASSERT_EQ(ids_of(listed), "system:favorites,system:trash,system:unsorted");
  EXPECT_EQ(listed[0].order, -100);
  EXPECT_EQ(listed[1].order, -99);
  // The record is made up by the listing: it has zero times and no colour, and its position is
  // -90.
  EXPECT_EQ(organize::to_json(listed[2]).dump(),
            R"({"id":"system:unsorted","name":"Unsorted","order":-90,"icon":"folder-question","type":"system",)"
            R"("isSystem":true,"createdAt":0,"updatedAt":0,"itemCount":0})");
}

TEST_F(Tree, ItemCountsDirectLinksAndUnsortedCountsOnlyFreeOrFavouriteAssets) {
  const auto p = project();
  // A project's root collection is known by its id, "project-" and the project's number.
  exec(fmt::format("INSERT INTO collections (id, name, order_index, created_at, updated_at) VALUES "
                   "('project-{}', 'Game', {}, 0, 0)",
                   p, p));
  collection("shelf");
  collection("shelf/inner", "shelf");
  // Each asset stands for one way of being filed; `free` gets no link at all.
  const auto free = asset(p), favourite = asset(p), trashed = asset(p), filed = asset(p), rooted = asset(p),
             nested = asset(p);
  link(favourite, "system:favorites");
  link(trashed, "system:trash");
  link(trashed, "system:favorites");
  link(filed, "shelf");
  link(rooted, fmt::format("project-{}", p));
  link(nested, "shelf/inner");
  (void)free;

  const auto listed = list();
  // Of the six, `trashed`, `filed`, `rooted` and `nested` each have a link that takes them out of
  // Unsorted. A link to the favourites does not, which leaves `free` and `favourite`.
  EXPECT_EQ(find(listed, "system:unsorted").item_count, 2) << "the free asset and the favourite only";
  EXPECT_EQ(find(listed, "shelf").item_count, 1) << "a sub-collection's links do not count";
  // The trashed asset is still linked to the favourites and counts there: `favourite` and
  // `trashed` make 2.
  EXPECT_EQ(find(listed, "system:favorites").item_count, 2);
  EXPECT_EQ(find(listed, "shelf/inner").parent_id, "shelf");
  // Unsorted closes the list with user collections present too, so its position of -90 does not
  // decide its place.
  EXPECT_EQ(listed.back().id, "system:unsorted");
}

TEST_F(Tree, OddStoredValuesAreReadLenientlyWhereThePageCanDoWithout) {
  // Row 'n' has a NULL type and flag, a text for its creation time and a blob for its cover. Row
  // 'two' has a flag that is neither 0 nor 1.
  exec("INSERT INTO collections (id, name, order_index, type, is_system, created_at, updated_at, cover_path) VALUES "
       "('n', 'N', 0, NULL, NULL, 'x', 1, X'2F63'), ('two', 'T', 0, 'user', 2, 1, 1, NULL)");
  const auto listed = list();
  const auto& n = find(listed, "n");
  // A missing type falls back to "user", while a time or cover of the wrong kind is read as
  // absent.
  EXPECT_EQ(n.type, "user");
  EXPECT_EQ(n.is_system, false);
  EXPECT_EQ(n.created_at, std::nullopt);
  EXPECT_EQ(n.cover_path, std::nullopt);
  // A stored flag of 2 does not make a collection a system one.
  EXPECT_EQ(find(listed, "two").is_system, false);

  // A name that is no text fails the whole listing.
  exec("UPDATE collections SET name = X'41' WHERE id = 'n'");
  // Unlike the members above, the name has no fallback.
  EXPECT_FALSE(organize::list_all_collections(conn()));
}

TEST_F(Tree, APositionPastThirtyTwoBitsIsListedClampedWithOneLine) {
  struct Case {
    const char* id;
    const char* stored;
    std::int32_t listed;
  };
  // 1099511627776 is 2 to the 40th and is cut to the largest 32-bit value, its negative to the
  // smallest. A text becomes 0 and 2.5 becomes 2. 'edge' is exactly the largest value and fits as
  // it is.
  const Case cases[] = {
      {"huge", "1099511627776", 2147483647},
      {"low", "-1099511627776", -2147483648},
      {"edge", "2147483647", 2147483647},
      {"text", "'x'", 0},
      {"fraction", "2.5", 2},
      {"plain", "7", 7},
  };
  for (const auto& c : cases)
    exec(fmt::format("INSERT INTO collections (id, name, order_index, type, is_system, created_at, updated_at) "
                     "VALUES ('{}', 'N', {}, 'user', 0, 1, 1)",
                     c.id, c.stored));
  std::expected<std::vector<CollectionRecord>, std::string> r;
  const std::string out = printed([&] { r = organize::list_all_collections(conn()); });
  ASSERT_TRUE(r) << r.error();
  for (const auto& c : cases) EXPECT_EQ(find(*r, c.id).order, c.listed) << c.id;
  EXPECT_EQ(r->back().id, "system:unsorted");
  // The four values that could not be listed as stored are named in the output; 'edge' and 'plain'
  // must not be.
  for (const char* odd : {"'huge'", "'low'", "'text'", "'fraction'"})
    EXPECT_NE(out.find(fmt::format("Collection {} has position", odd)), std::string::npos) << odd << "\n" << out;
  EXPECT_EQ(out.find("'plain'"), std::string::npos) << out;
  EXPECT_EQ(out.find("'edge'"), std::string::npos) << out;
}

TEST_F(Tree, AFailedUnsortedCountLeavesTheSyntheticRecordOut) {
  // The count is the kept counts': the filed assets' cannot be read.
  test::Denial deny(conn(), [](int, std::string_view a, std::string_view) { return a == "filed_type_counts"; });
  std::expected<std::vector<CollectionRecord>, std::string> r;
  const std::string out = printed([&] { r = organize::list_all_collections(conn()); });
  ASSERT_TRUE(r) << r.error();
  // The listing still succeeds. Unsorted is dropped instead of being shown with a count of 0,
  // which would be untrue.
  EXPECT_EQ(ids_of(*r), "system:favorites,system:trash");
  EXPECT_NE(out.find("[Backend] ⚠️ Не вдалося обчислити кількість для 'Unsorted': "),
            std::string::npos)
      << out;
}

TEST_F(Tree, NewCollectionsTakeTheNextPositionAmongTheirSiblings) {
  // Each byte picks one of 64 characters by its remainder: 0 gives "_", 1 "-", 2 "0", 11 "9", 12
  // "a", 37 "z", 38 "A" and 63 "Z". Then 64 wraps to "_" and 255, with remainder 63, to "Z". The
  // ten bytes are as many as an id has characters, so a longer id would read past them.
  std::vector<unsigned char> bytes{0, 1, 2, 11, 12, 37, 38, 63, 64, 255};
  auto first = organize::make_collection(conn(), {"First", {}, {}}, 1234, [&](std::span<unsigned char> out) {
    std::copy_n(bytes.begin(), out.size(), out.begin());
  });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->id, "_-09azAZ_Z");
  // The highest position at the top level is the trash's -99, so the first user collection gets
  // -98.
  EXPECT_EQ(organize::to_json(*first).dump(),
            R"({"id":"_-09azAZ_Z","name":"First","order":-98,"type":"user","isSystem":false,"createdAt":1234,)"
            R"("updatedAt":1234,"itemCount":0})");

  collection("p");
  // A parent with no children starts at 0.
  EXPECT_EQ(create("empty parent", "p", "c0")->order, 0);
  collection("x3", "p", 3);
  collection("x7", "p", 7);
  // The siblings hold 0, 3 and 7, so the next position is 8: gaps are not filled. An empty name is
  // accepted.
  auto under = create("", "p", "c8");
  ASSERT_TRUE(under) << under.error();
  EXPECT_EQ(under->order, 8);
  EXPECT_EQ(under->parent_id, "p");
  EXPECT_EQ(under->name, "");
  EXPECT_EQ(value("SELECT order_index FROM collections WHERE id = 'c8'"), "i:8");

  // A position that would leave the 32-bit range is taken as not found.
  collection("top", "p", 2147483647);
  // 2147483647 and one more does not fit, so the position falls back to 0, as for a parent with no
  // children.
  EXPECT_EQ(create("wrap", "p", "w")->order, 0);
}

TEST_F(Tree, CreationRefusals) {
  ASSERT_TRUE(create("Kept", {}, "same"));
  const auto before = test::rows(conn(), "SELECT * FROM collections WHERE id = 'same'");
  // An id already in use is refused by the table itself, and the first row must keep all its
  // columns.
  auto dup = create("Other", {}, "same");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: collections.id");
  EXPECT_EQ(test::rows(conn(), "SELECT * FROM collections WHERE id = 'same'"), before);

  auto orphan = create("Orphan", "nowhere", "o");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");

  // A collection named as its own parent gets the same refusal as a move into itself, not the
  // foreign key's.
  auto self = create("Self", "loop", "loop");
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error(), "Cannot move collection 'loop' into itself.");
  EXPECT_EQ(value("SELECT COUNT(*) FROM collections WHERE id IN ('o', 'loop')"), "i:0");

  // Ids stay as sent: the page makes the root of a project that has none by its id.
  const std::string root = "project-" + std::to_string(project());
  EXPECT_EQ(create("Game", {}, root)->id, root);
  EXPECT_EQ(create("Under the Trash", "system:trash", "t").error(), "A collection cannot be put in the Trash");

  // The built-ins' ids and every other project root's are the system's, in any letter case.
  collection("mine");
  struct Reserved {
    std::string id;
    std::optional<std::string> parent;
  };
  // The list tries both reserved prefixes: other letter cases, nothing after the prefix, a leading
  // zero, trailing letters, a minus sign, a number too long for 64 bits and numbers of projects
  // that do not exist. The last entry is the real project's root, which is refused once it is
  // given a parent.
  const Reserved reserved[] = {
      {"system:unsorted", {}}, {"system:trash", {}}, {"SYSTEM:x", {}},   {"system:", {}},
      {"project-999", {}},     {"Project-1", {}},    {"project-01", {}}, {"project-", {}},
      {"project-1x", {}},      {"project--1", {}},   {root + "0", {}},   {"project-99999999999999999999", {}},
      {root, "mine"},
  };
  const std::string rows_before = value("SELECT group_concat(id) FROM collections");
  for (const Reserved& r : reserved) {
    SCOPED_TRACE(r.id);
    auto made = create("Mine", r.parent, r.id);
    ASSERT_FALSE(made);
    // The real root's row already exists by now, yet the answer is this one and not the UNIQUE
    // error, so the id is tested before the insert.
    EXPECT_EQ(made.error(), "This id is reserved");
  }
  EXPECT_EQ(value("SELECT group_concat(id) FROM collections"), rows_before);
  // Ids that only contain such a text are the user's.
  EXPECT_TRUE(create("Mine", {}, "my-project-1"));
  EXPECT_TRUE(create("Mine", {}, "systems:1"));
}

TEST_F(Tree, DeletingAParentTakesItsSubtreeAndItsLinks) {
  const auto p = project();
  // The tree is top over a and b, with a1 under a; 'other' stands beside it. Asset x is linked
  // inside the tree and outside it, y inside alone.
  collection("top");
  collection("a", "top");
  collection("b", "top");
  collection("a1", "a");
  collection("other");
  const auto x = asset(p), y = asset(p);
  link(x, "a1");
  link(x, "other");
  link(y, "top");

  std::string out;
  EXPECT_EQ(remove("top", &out), "ok");
  EXPECT_NE(out.find("[Backend] 🗑️ Deleting collection 'top' and 3 descendant collection(s)"), std::string::npos)
      << out;
  // Four is 'top' itself and its three descendants.
  EXPECT_NE(out.find("[Backend] ✅ Successfully deleted 4 collection(s) (assets automatically moved to unsorted if "
                     "not in other collections)"),
            std::string::npos)
      << out;
  EXPECT_EQ(value("SELECT group_concat(id) FROM (SELECT id FROM collections WHERE type = 'user' ORDER BY id)"),
            "t:other");
  // Asset and collection ids are run together, as in "1other". The link from x to 'other' is the
  // one that must remain.
  EXPECT_EQ(value("SELECT group_concat(asset_id || collection_id) FROM asset_collections"),
            "t:" + std::to_string(x) + "other");
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets"), "i:2") << "assets stay";
}

TEST_F(Tree, ABuiltInInsideADeletedSubtreeSurvivesAtTheTop) {
  collection("top");
  collection("mid", "top");
  // Written by SQL because `move_collection` refuses to move a built-in.
  exec("UPDATE collections SET parent_id = 'mid' WHERE id = 'system:trash'");
  std::string out;
  EXPECT_EQ(remove("top", &out), "ok");
  EXPECT_NE(out.find("Successfully deleted 3 collection(s)"), std::string::npos) << out;
  // 'top' and 'mid' are gone, and the trash has a NULL parent instead of one that no longer
  // exists.
  EXPECT_EQ(test::rows(conn(), "SELECT id, parent_id FROM collections ORDER BY id"),
            (test::Rows{{"t:system:favorites", "NULL"}, {"t:system:trash", "NULL"}}));
}

TEST_F(Tree, DeletionRefusals) {
  struct Case {
    const char* id;
    const char* answer;
  } cases[] = {
      {"system:trash", "error: Cannot delete system collections"},
      {"system:favorites", "error: Cannot delete system collections"},
      {"missing", "error: Collection not found or error: Query returned no rows"},
      {"system:unsorted", "error: Collection not found or error: Query returned no rows"},
  };
  for (const auto& c : cases) EXPECT_EQ(remove(c.id), c.answer) << c.id;
  // The deletion reads the flag strictly. The listing takes a NULL flag as false, but here that
  // would let a built-in be deleted, so the unreadable flag is an error.
  exec("UPDATE collections SET is_system = NULL WHERE id = 'system:trash'");
  EXPECT_EQ(remove("system:trash"), "error: Collection not found or error: Invalid column type Null at index: 0, "
                                    "name: is_system");
  EXPECT_EQ(value("SELECT COUNT(*) FROM collections"), "i:2");
}

TEST_F(Tree, AFailingDeleteRemovesNothing) {
  collection("top");
  collection("kid", "top");
  exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON collections WHEN OLD.id = 'kid' "
       "BEGIN SELECT RAISE(ABORT, 'held'); END");
  // The trigger holds the child alone, yet 'top' must stay too: the subtree goes as a whole or not
  // at all.
  EXPECT_EQ(remove("top"), "error: Failed to delete collections: held");
  EXPECT_EQ(value("SELECT COUNT(*) FROM collections WHERE id IN ('top', 'kid')"), "i:2");
  // A transaction left open would make the next one on this connection fail.
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(Tree, AHandMadeLoopStillLetsTheDeletionFinish) {
  // The foreign key accepts a loop made by hand; the walk must still end.
  collection("a");
  collection("b", "a");
  collection("c", "b");
  // Closes the loop: a is under c, c under b and b under a.
  exec("UPDATE collections SET parent_id = 'c' WHERE id = 'a'");
  std::string out;
  EXPECT_EQ(remove("b", &out), "ok");
  // From b the walk finds c, then a, then b again, which it has already seen. That makes two
  // descendants, and all three rows are deleted.
  EXPECT_NE(out.find("'b' and 2 descendant"), std::string::npos) << out;
  EXPECT_EQ(value("SELECT COUNT(*) FROM collections WHERE type = 'user'"), "i:0");
}

TEST_F(Tree, MovesRefuseEveryCycle) {
  collection("x");
  collection("child", "x");
  collection("grandchild", "child");
  collection("loop1");
  collection("loop2", "loop1");
  // This loop does not contain 'x', so a walk up from 'loop2' meets neither 'x' nor a top level.
  // It must notice the repeat, and it answers with a message of its own.
  exec("UPDATE collections SET parent_id = 'loop2' WHERE id = 'loop1'");
  const auto before = test::rows(conn(), "SELECT * FROM collections ORDER BY id");

  // From 'grandchild' the walk goes up through 'child' to 'x' and so finds the collection being
  // moved. A parent that does not exist is left to the foreign key.
  struct Case {
    const char* id;
    const char* parent;
    const char* answer;
  } cases[] = {
      {"x", "x", "error: Cannot move collection 'x' into itself."},
      {"x", "grandchild", "error: Cannot move collection 'x' into itself."},
      {"x", "loop2", "error: Circular dependency detected: collection 'x' would create a cycle in the hierarchy."},
      {"x", "nowhere", "error: FOREIGN KEY constraint failed"},
      {"missing", "x", "error: Collection not found"},
      {"system:trash", "x", "error: Cannot move system collections"},
      {"system:favorites", "loop1", "error: Cannot move system collections"},
      {"x", "system:trash", "error: A collection cannot be put in the Trash"},
  };
  for (const auto& c : cases) EXPECT_EQ(move(c.id, std::string(c.parent)), c.answer) << c.parent;
  // Whole rows are compared, so a refused move may not touch even `updated_at`.
  EXPECT_EQ(test::rows(conn(), "SELECT * FROM collections ORDER BY id"), before);
  EXPECT_FALSE(conn().in_transaction());

  // No parent means the top level, and a negative position is stored as given.
  EXPECT_EQ(move("grandchild", std::nullopt, -5), "ok");
  EXPECT_EQ(test::rows(conn(), "SELECT parent_id, order_index, updated_at FROM collections WHERE id = 'grandchild'"),
            (test::Rows{{"NULL", "i:-5", "i:777"}}));
  // The same move was refused above; it passes now that 'grandchild' is no longer below 'x'.
  EXPECT_EQ(move("x", std::string("grandchild"), 1), "ok");
  EXPECT_EQ(parent_of("x"), "t:grandchild");
  // A built-in may not even change its position at the top level.
  EXPECT_EQ(move("system:favorites", std::nullopt, 3), "error: Cannot move system collections");
  // There is no row for Unsorted, so it is reported as not found and not as a system collection.
  EXPECT_EQ(move("system:unsorted", std::nullopt), "error: Collection not found");
  EXPECT_EQ(test::rows(conn(), "SELECT parent_id, order_index FROM collections WHERE is_system = 1 ORDER BY id"),
            (test::Rows{{"NULL", "i:-100"}, {"NULL", "i:-99"}}));
}

// A chain as deep as a user's drags can make: every walk over it is a loop, never a call per
// level, so none of them runs out of stack.
TEST_F(Tree, AChainFiveThousandDeepIsListedMovedAndDeleted) {
  constexpr int kDepth = 5000;
  // Row i has row i - 1 as its parent, which makes one chain from 'c0' at the top to 'c5000'.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kDepth) +
       ") INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, updated_at) "
       "SELECT 'c' || i, 'C', CASE WHEN i = 0 THEN NULL ELSE 'c' || (i - 1) END, 0, 'user', 0, 1, 1 FROM n");
  // The chain has 5,001 rows, as it counts from 0; the two built-ins and Unsorted bring the list
  // to 5,004.
  EXPECT_EQ(list().size(), kDepth + 4u);
  // The walk up from the last link passes the whole chain before it meets 'c0'.
  EXPECT_EQ(move("c0", "c" + std::to_string(kDepth)), "error: Cannot move collection 'c0' into itself.");
  // This direction makes no loop: the last link has no children, so it just becomes a direct child
  // of 'c0'.
  EXPECT_EQ(move("c" + std::to_string(kDepth), std::string("c0")), "ok");
  EXPECT_EQ(remove("c0"), "ok");
  EXPECT_EQ(value("SELECT COUNT(*) FROM collections WHERE type = 'user'"), "i:0");
}

TEST_F(Tree, RenameAndColourChangeOnlyTheirColumns) {
  collection("c");
  ASSERT_TRUE(organize::rename_collection_row(conn(), "c", "", 40));
  // The row function stores whatever text it gets; checking the colour is the work of the command
  // above it.
  ASSERT_TRUE(organize::set_collection_color(conn(), "c", "not a colour", 41));
  EXPECT_EQ(test::rows(conn(), "SELECT name, color, updated_at, created_at FROM collections WHERE id = 'c'"),
            (test::Rows{{"t:", "t:not a colour", "i:41", "i:5"}}));
  // No colour is stored as NULL, and the listing then has none.
  ASSERT_TRUE(organize::set_collection_color(conn(), "c", std::nullopt, 42));
  EXPECT_FALSE(find(list(), "c").color);
  // A collection deleted meanwhile (by another window) is refused, so the page reloads its tree.
  EXPECT_EQ(test::outcome(organize::rename_collection_row(conn(), "missing", "x", 1)), "error: Collection not found");
  EXPECT_EQ(test::outcome(organize::set_collection_color(conn(), "missing", "x", 1)), "error: Collection not found");
  EXPECT_EQ(value("SELECT COUNT(*) FROM collections WHERE name = 'x'"), "i:0");
}

// Two opposing moves at once: without the walk and the update in one write transaction each
// could pass its test before the other's update and together make a loop.
TEST_F(Tree, OpposingMovesAtOnceNeverLeaveALoop) {
  // Two threads need a connection each, so they lease from a pool instead of sharing the
  // fixture's.
  auto pool = lib_.open_pool();
  // Which thread comes first is up to the scheduler, so the race is run many times.
  for (int round = 0; round < 40; ++round) {
    exec("DELETE FROM collections WHERE type = 'user'");
    collection("a");
    collection("b");
    // Both threads count themselves in after taking their lease and spin until the count is 2, so
    // that the moves start as close together as possible.
    std::atomic<int> ready{0};
    std::string answers[2];
    auto run = [&](int i, const char* id, const char* parent) {
      auto lease = pool->get();
      ASSERT_TRUE(lease) << lease.error();
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      // Each thread writes its own slot, and the slots are read after both joins, so they need no
      // lock.
      answers[i] = test::outcome(organize::move_collection(**lease, id, std::string(parent), 0));
    };
    std::thread one(run, 0, "a", "b"), two(run, 1, "b", "a");
    one.join();
    two.join();
    const int moved = (answers[0] == "ok") + (answers[1] == "ok");
    // Exactly one may succeed: two would be the loop, none would mean that the moves refused each
    // other.
    EXPECT_EQ(moved, 1) << answers[0] << " / " << answers[1];
    // The collection whose move was refused is still at the top level; in a loop neither would
    // have a NULL parent.
    EXPECT_EQ(value("SELECT COUNT(*) FROM collections WHERE parent_id IS NULL AND id IN ('a', 'b')"), "i:1");
  }
}
