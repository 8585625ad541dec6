// Asset tags through the dispatcher over a real pool: listings, creation, links, soft delete.
#include <thread>

#include "db/sql.hpp"
#include "organize/tags.hpp"
#include "organize_fixture.hpp"
#include "util/clock.hpp"

using namespace orlix;

namespace {

// The listing helper takes an answer already fetched, so one test can check the names and then the
// counts of the same answer. Search is read straight from the full-text table, because the
// commands used here do not show it.
class Tags : public test::OrganizeTest {
 protected:
  // Asset ids whose search text matches the word as a prefix.
  std::vector<std::int64_t> matching(const std::string& word) {
    // The double quotes make the word one literal search string and the star after them makes it a
    // prefix. The word is pasted into the SQL as it is, so it must hold no quote marks.
    return lib.ids("SELECT rowid FROM assets_fts WHERE assets_fts MATCH '\"" + word + "\"*' ORDER BY rowid");
  }
  std::vector<std::string> names(const Json& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags) out.push_back(t["name"]);
    return out;
  }
};

TEST_F(Tags, LiveAndDeletedListingsAreDisjointAndOrderedByteWise) {
  const auto p = lib.project("P");
  const auto kept = lib.asset(p, "Kept"), trashed = lib.asset(p, "Trashed");
  // The asset goes to the trash but keeps its row and its links, which is why Zeta is expected to
  // count 2.
  lib.link(trashed, "system:trash");
  const auto zeta = lib.tag(kept, "Zeta");
  lib.tag(trashed, "Zeta");
  lib.tag(kept, "alpha", "ai");
  const auto gone = lib.tag(kept, "Gone");
  // The flag is set in the table directly, so the listings are tested without depending on the
  // delete command.
  exec("UPDATE tags SET deleted = 1 WHERE id = " + std::to_string(gone));

  // A missing key, false and null all have to mean the live list. Byte order puts Zeta (Z is 0x5A)
  // before alpha (a is 0x61); an order that ignored case would turn them round.
  for (const Json& args : {Json::object(), Json{{"includeDeleted", false}}, Json{{"includeDeleted", nullptr}}})
    EXPECT_EQ(names(ok("get_all_tags", args)), (std::vector<std::string>{"Zeta", "alpha"})) << args.dump();
  const Json live = ok("get_all_tags");
  // Every link counts, the trashed asset's too; the keys stand in the record's order.
  EXPECT_EQ(live[0].dump(),
            fmt::format(R"({{"id":{},"name":"Zeta","tagType":"custom","createdAt":0,"assetCount":2}})", zeta));
  const Json deleted = ok("get_all_tags", {{"includeDeleted", true}});
  // Only Gone is listed, so no tag appears in both answers.
  EXPECT_EQ(names(deleted), std::vector<std::string>{"Gone"});
  EXPECT_EQ(deleted[0]["assetCount"], 1);
}

// A tag's count is the number of assets it is on, trashed ones included, in both lists and in
// a tag found by its name, through every change of its links and assets; a link left behind by
// an asset deleted while the foreign keys were off names no asset and counts nothing.
TEST_F(Tags, EachTagCountsTheAssetsItIsOn) {
  // At the start wood is on a, b and c, metal on a, and gone on b and c, which gives the counts 3,
  // 1 and 2.
  const auto p = lib.project("P");
  const auto a = lib.asset(p, "A"), b = lib.asset(p, "B"), c = lib.asset(p, "C");
  lib.tag(a, "wood");
  lib.tag(b, "wood");
  lib.tag(c, "wood");
  lib.tag(a, "metal");
  const auto gone = lib.tag(b, "gone");
  lib.tag(c, "gone");
  exec("UPDATE tags SET deleted = 1 WHERE id = " + std::to_string(gone));
  // Both lists become one line, the live tags first and the deleted ones marked with a minus. Each
  // entry ends in a space, the last one too, so the expected strings end in one as well.
  const auto counts = [&] {
    std::string out;
    for (const bool deleted : {false, true})
      for (const auto& t : ok("get_all_tags", {{"includeDeleted", deleted}}))
        out += fmt::format("{}{}={} ", deleted ? "-" : "", t["name"].get<std::string>(), t["assetCount"].get<int>());
    return out;
  };
  // The steps build on each other and cannot be reordered. After the link swap wood is on a and c
  // and metal on a and c; the move puts metal on a and b; deleting a leaves metal on b and wood on
  // c; deleting c then leaves gone on b and wood on nothing.
  const struct {
    const char* change;
    std::string sql;
    const char* counts;
  } steps[] = {
      {"as made", "", "metal=1 wood=3 -gone=2 "},
      {"an asset trashed",
       fmt::format("INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES ({}, 'system:trash', 0)",
                   a),
       "metal=1 wood=3 -gone=2 "},
      {"a link taken out and one added",
       fmt::format("DELETE FROM asset_tags WHERE asset_id = {} AND tag_id = (SELECT id FROM tags WHERE name = 'wood'); "
                   "INSERT INTO asset_tags (asset_id, tag_id) SELECT {}, id FROM tags WHERE name = 'metal'",
                   b, c),
       "metal=2 wood=2 -gone=2 "},
      {"a link moved to another asset",
       fmt::format("UPDATE asset_tags SET asset_id = {} WHERE asset_id = {} AND tag_id = (SELECT id FROM tags WHERE "
                   "name = 'metal')",
                   b, c),
       "metal=2 wood=2 -gone=2 "},
      {"an asset deleted", fmt::format("DELETE FROM assets WHERE id = {}", a), "metal=1 wood=1 -gone=2 "},
      {"the deleted tag back", "UPDATE tags SET deleted = 0 WHERE name = 'gone'", "gone=2 metal=1 wood=1 "},
      {"an asset deleted with the foreign keys off",
       fmt::format("PRAGMA foreign_keys = OFF; DELETE FROM assets WHERE id = {}; PRAGMA foreign_keys = ON", c),
       "gone=1 metal=1 wood=0 "},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.change);
    // The first step has no SQL and checks the starting state.
    if (!step.sql.empty()) exec(step.sql);
    EXPECT_EQ(counts(), step.counts);
  }
  // The links of c to wood and gone are still in the table, so the lower counts come from ignoring
  // them and not from their removal.
  EXPECT_EQ(value(fmt::format("SELECT COUNT(*) FROM asset_tags WHERE asset_id = {}", c)), "i:2");
  // A tag found by its name answers the same count.
  const Json found = ok("create_tag", {{"name", "gone"}});
  EXPECT_EQ(found["assetCount"], 1);
}

TEST_F(Tags, CreateFindsRevivesOrInserts) {
  // Each case rebuilds the tags table from its own rows, so unlike the steps above the cases do
  // not depend on each other's order.
  const struct {
    const char* what;
    const char* rows;  // tags before: "(id, name, tag_type, created_at, deleted)" values
    std::string name;
    Json type;        // null: no tagType key
    // Zero stands for a new row, whose id is expected to be 8 because the set-up puts the sequence
    // at 7.
    std::int64_t id;  // 0: a new row
    const char* answered_type;
    // The set-up links the asset to tag 3 and no other, so an answer with id 3 expects 1 and an
    // answer with id 7 or a new id expects 0.
    std::int64_t links;
    const char* after;  // the rows after, "id|name|type|deleted;..."
  } cases[] = {
      {"re-cased live tag", "(3, 'wood', 'auto', 100, 0)", "Wood", nullptr, 3, "auto", 1, "3|Wood|auto|0"},
      {"exact live tag of another type", "(3, 'wood', 'auto', 100, 0)", "wood", "custom", 3, "auto", 1,
       "3|wood|auto|0"},
      {"revived with its links", "(3, 'wood', 'auto', 100, 1)", "WOOD", nullptr, 3, "auto", 1, "3|WOOD|auto|0"},
      {"lowest id among case-folded names", "(3, 'Wood', 'custom', 100, 0), (7, 'wood', 'custom', 100, 0)", "WOOD",
       nullptr, 3, "custom", 1, "3|WOOD|custom|0;7|wood|custom|0"},
      {"exact spelling before the lowest id", "(3, 'Wood', 'custom', 100, 0), (7, 'wood', 'custom', 100, 0)", "wood",
       nullptr, 7, "custom", 0, "3|Wood|custom|0;7|wood|custom|0"},
      {"new name, default type", "(3, 'wood', 'auto', 100, 0)", "Oak", nullptr, 0, "custom", 0,
       "3|wood|auto|0;8|Oak|custom|0"},
      {"empty name, given type", "(3, 'wood', 'auto', 100, 0)", "", "ai", 0, "ai", 0, "3|wood|auto|0;8||ai|0"},
      {"only ASCII letters fold", "(3, 'Ärger', 'custom', 100, 0)", "ärger", nullptr, 0, "custom", 0,
       "3|Ärger|custom|0;8|ärger|custom|0"},
  };
  const auto p = lib.project("P");
  const auto a = lib.asset(p, "A");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The sequence is set before the tags are inserted. Explicit ids up to 7 do not raise it, so
    // the next generated id is 8 in every case. Each case must therefore supply a tag 3, which the
    // link at the end refers to.
    exec(std::string("DELETE FROM tags; DELETE FROM sqlite_sequence WHERE name = 'tags';"
                     "INSERT INTO sqlite_sequence (name, seq) VALUES ('tags', 7);"
                     "INSERT INTO tags (id, name, tag_type, created_at, deleted) VALUES ") +
         c.rows + "; INSERT INTO asset_tags (asset_id, tag_id) VALUES (" + std::to_string(a) + ", 3)");
    Json args{{"name", c.name}};
    // A case without a type leaves the key out altogether instead of sending null, so the default
    // is what answers.
    if (!c.type.is_null()) args["tagType"] = c.type;
    // The clock is read on both sides of the call, which gives a range for the creation time of a
    // new tag without fixing the clock.
    const std::int64_t before = clock::unix_millis();
    const Json tag = ok("create_tag", args);
    const std::int64_t after = clock::unix_millis();
    EXPECT_EQ(tag["id"], c.id ? c.id : 8);
    EXPECT_EQ(tag["name"], c.name);
    EXPECT_EQ(tag["tagType"], c.answered_type);
    EXPECT_EQ(tag["assetCount"], c.links);
    // A tag that was found or revived keeps the 100 it was inserted with; only a new row takes the
    // current time.
    if (c.id) {
      EXPECT_EQ(tag["createdAt"], 100);
    } else {
      EXPECT_GE(tag["createdAt"].get<std::int64_t>(), before);
      EXPECT_LE(tag["createdAt"].get<std::int64_t>(), after);
    }
    // Every value read back starts with a two-character type mark, such as "i:" in "i:3", which is
    // cut off before joining. An empty name then leaves nothing between its bars, as in "8||ai|0".
    std::string stored;
    for (const auto& row : test::rows(lib.conn(), "SELECT id, name, tag_type, deleted FROM tags ORDER BY id"))
      stored += (stored.empty() ? "" : ";") + row[0].substr(2) + "|" + row[1].substr(2) + "|" + row[2].substr(2) + "|" +
                row[3].substr(2);
    EXPECT_EQ(stored, c.after);
    // Asked again, the same record comes back and nothing more is written.
    EXPECT_EQ(ok("create_tag", args), tag);
  }
}

TEST_F(Tags, ALinkBatchIsAllOrNothing) {
  const auto p = lib.project("P");
  const auto a = lib.asset(p, "A"), b = lib.asset(p, "B");
  const auto t = ok("create_tag", {{"name", "t"}})["id"].get<std::int64_t>();
  const auto u = ok("create_tag", {{"name", "u"}})["id"].get<std::int64_t>();
  const auto links = [&] { return value("SELECT COUNT(*) FROM asset_tags"); };

  // The link from a to t would be valid alone, so the count of 0 after the refusal shows that the
  // whole batch was undone.
  auto refused = call("add_tags_to_assets", {{"assetIds", {a, 999}}, {"tagIds", {t}}});
  EXPECT_EQ(test::error_of(refused), "FOREIGN KEY constraint failed");
  EXPECT_EQ(links(), "i:0");

  // The second round sends the same four links again; they are accepted and the count stays at two
  // assets times two tags.
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(ok("add_tags_to_assets", {{"assetIds", {a, b}}, {"tagIds", {t, u}}}), nullptr);
  EXPECT_EQ(links(), "i:4");
  EXPECT_EQ(ok("add_tags_to_assets", {{"assetIds", Json::array()}, {"tagIds", {t}}}), nullptr);
  // Tag 999 is passed over and only the link from a to t goes, which leaves three of the four.
  EXPECT_EQ(ok("remove_tags_from_assets", {{"assetIds", {a}}, {"tagIds", {t, 999}}}), nullptr);
  EXPECT_EQ(test::rows(lib.conn(), "SELECT asset_id, tag_id FROM asset_tags ORDER BY asset_id, tag_id"),
            (test::Rows{{"i:" + std::to_string(a), "i:" + std::to_string(u)},
                        {"i:" + std::to_string(b), "i:" + std::to_string(t)},
                        {"i:" + std::to_string(b), "i:" + std::to_string(u)}}));

  // A deleted tag can still be linked: it stays out of the live list and counts in its own.
  EXPECT_EQ(ok("delete_tag", {{"tagId", t}}), nullptr);
  EXPECT_EQ(ok("add_tags_to_assets", {{"assetIds", {a}}, {"tagIds", {t}}}), nullptr);
  EXPECT_EQ(names(ok("get_all_tags")), std::vector<std::string>{"u"});
  // The link from b to t was never removed and the one from a to t has just been added, which
  // makes 2.
  EXPECT_EQ(ok("get_all_tags", {{"includeDeleted", true}})[0]["assetCount"], 2);
}

TEST_F(Tags, ABusyDatabaseAnswersSQLitesOwnText) {
  const auto p = lib.project("P");
  const auto a = lib.asset(p, "A");
  const auto t = lib.tag(a, "t");
  // Making the tag also linked it; without that link the call below has a row to write, while
  // asset and tag both exist.
  exec("DELETE FROM asset_tags");
  // A second connection to the same file takes the write lock and holds it until its rollback, so
  // a write from the pool's connection cannot get through.
  auto holder = test::open_db(lib.root() / "Orlix" / "orlix.db");
  sample::exec(holder, "BEGIN IMMEDIATE");
  // The function is called on a leased connection and not through the dispatcher, so that its wait
  // for the lock can be cut to 50 ms. The holder does not let go meanwhile, so a longer wait would
  // only slow the test. The timeout is raised again before the lease ends.
  auto lease = pool->get();
  ASSERT_TRUE(lease);
  (*lease)->busy_timeout(50);
  // The page retries on the word "locked": no prefix may hide it.
  EXPECT_EQ(test::outcome(organize::link_tags(**lease, {a}, {t})), "error: database is locked");
  (*lease)->busy_timeout(10000);
  // With the lock gone the same call on the same connection succeeds, so the failed attempt left
  // nothing behind that blocks it.
  sample::exec(holder, "ROLLBACK");
  EXPECT_EQ(test::outcome(organize::link_tags(**lease, {a}, {t})), "ok");
}

TEST_F(Tags, ADeletedTagLeavesTheSearchAndComesBack) {
  const auto p = lib.project("P");
  const auto chair = lib.asset(p, "Chair");
  // This asset never gets the tag, so a search that answered everything would fail the exact
  // comparisons below.
  lib.asset(p, "Table");
  const auto walnut = ok("create_tag", {{"name", "walnut"}})["id"].get<std::int64_t>();
  ok("add_tags_to_assets", {{"assetIds", {chair}}, {"tagIds", {walnut}}});
  EXPECT_EQ(matching("walnut"), std::vector<std::int64_t>{chair});

  EXPECT_EQ(ok("delete_tag", {{"tagId", walnut}}), nullptr);
  // The link rows outlive the soft delete, and restoring the tag relies on them to bring the asset
  // back into the search without linking it again.
  EXPECT_NE(out.find("[Backend] 🗑️ Tag " + std::to_string(walnut) +
                     " still has 1 asset_tags links (will be restored on restore)"),
            std::string::npos)
      << out;
  EXPECT_TRUE(matching("walnut").empty());
  EXPECT_EQ(ok("restore_tag", {{"tagId", walnut}}), nullptr);
  EXPECT_EQ(matching("walnut"), std::vector<std::int64_t>{chair});

  // Creating the deleted tag's name revives it the same way.
  ok("delete_tag", {{"tagId", walnut}});
  // The other spelling finds the same row, and the asset's search entry has to return through this
  // path as well as through restore_tag.
  EXPECT_EQ(ok("create_tag", {{"name", "Walnut"}})["id"], walnut);
  EXPECT_EQ(matching("walnut"), std::vector<std::int64_t>{chair});
}

TEST_F(Tags, DeleteAndRestoreOfMissingOrRepeatedIds) {
  // Deleting looks up the tag's type first, so a missing id fails in that query. Restoring has its
  // own message for the same situation.
  EXPECT_EQ(test::error_of(call("delete_tag", {{"tagId", 42}})), "Failed to get tag type: Query returned no rows");
  EXPECT_EQ(test::error_of(call("restore_tag", {{"tagId", 42}})), "Tag not found: 42");
  // The restore runs its update before it refuses: zero changed rows are logged, and the success
  // line must not follow.
  EXPECT_NE(out.find("[Backend] 🔄 Updated 0 tags (set deleted=0) for tag 42"), std::string::npos) << out;
  EXPECT_EQ(out.find("restored and will appear"), std::string::npos) << out;
  const auto t = ok("create_tag", {{"name", "t"}})["id"].get<std::int64_t>();
  // The update counts the row it matches by id whatever its flag already is, so the second delete
  // also reports 1.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ok("delete_tag", {{"tagId", t}}), nullptr);
    EXPECT_NE(out.find(fmt::format("[Backend] 🗑️ Updated 1 tags (set deleted=1) for tag {}", t)),
              std::string::npos);
    EXPECT_NE(out.find(fmt::format("[Backend] 🗑️ Verification: tag {} now has deleted=1", t)), std::string::npos);
  }
  EXPECT_EQ(value("SELECT deleted FROM tags"), "i:1");
}

}  // namespace
