// Project collections through the dispatcher: positions, listing order, deletion, members and
// batched moves.
#include "organize_fixture.hpp"
#include "util/clock.hpp"

using namespace orlix;

namespace {

// Drives the project collection commands by name with JSON arguments, then reads the table with
// SQL to see what was stored.
class ProjectUserCollections : public test::OrganizeTest {
 protected:
  // A null parent or color leaves its key out of the arguments altogether, so these calls also
  // cover missing optional arguments. The id doubles as the name, which makes order by name easy
  // to foresee.
  Json create(const std::string& id, Json parent = nullptr, Json color = nullptr) {
    Json args{{"id", id}, {"name", id}};
    if (!parent.is_null()) args["parentId"] = parent;
    if (!color.is_null()) args["color"] = color;
    return ok("create_project_collection", args);
  }
  // "id>parent@order" per collection, by id.
  std::string tree() {
    std::string s;
    // Each cell starts with a two-character type prefix, which substr(2) drops. COALESCE gives
    // top-level rows a "-" as parent, so a root at index 5 reads "a>-@5".
    for (const auto& r : rows("SELECT id, COALESCE(parent_id, '-'), order_index FROM project_user_collections "
                              "ORDER BY id"))
      s += (s.empty() ? "" : " ") + r[0].substr(2) + ">" + r[1].substr(2) + "@" + r[2].substr(2);
    return s;
  }
};

TEST_F(ProjectUserCollections, NewCollectionsGoOnePastTheirSiblingsInSeconds) {
  // Taken before the call, so that the creation time can be bounded from both sides without a
  // fixed clock.
  const std::int64_t before = clock::unix_seconds();
  const Json a = create("a", nullptr, "#ff0000");
  EXPECT_EQ(a["orderIndex"], 0);
  EXPECT_EQ(a["color"], "#ff0000");
  EXPECT_EQ(a["count"], 0);
  EXPECT_EQ(a["createdAt"], a["updatedAt"]);
  EXPECT_GE(a["createdAt"].get<std::int64_t>(), before);
  EXPECT_LE(a["createdAt"].get<std::int64_t>(), clock::unix_seconds());  // seconds, not milliseconds
  // Positions are counted per parent: the first child starts at 0 although its parent already
  // holds 0 at the top level.
  const Json child = create("child", "a");
  EXPECT_EQ(child["orderIndex"], 0);
  EXPECT_EQ(child["parentId"], "a");
  EXPECT_EQ(child["color"], nullptr);
  // With a at 5 and zero put back to 0, the next one gets 6. That is the highest sibling index
  // plus one; the number of siblings would give 2, and the newest sibling plus one would give 1.
  exec("UPDATE project_user_collections SET order_index = 5 WHERE id = 'a'");
  create("zero");
  exec("UPDATE project_user_collections SET order_index = 0 WHERE id = 'zero'");
  EXPECT_EQ(create("next")["orderIndex"], 6);

  EXPECT_EQ(test::error_of(call("create_project_collection", {{"id", "a"}, {"name", "again"}})),
            "Failed to create project collection: UNIQUE constraint failed: project_user_collections.id");
  EXPECT_EQ(test::error_of(call("create_project_collection", {{"id", "orphan"}, {"name", "o"}, {"parentId", "nope"}})),
            "Failed to create project collection: FOREIGN KEY constraint failed");
  // Neither refused creation left a row behind, and the repeated id did not overwrite a.
  EXPECT_EQ(tree(), "a>-@5 child>a@0 next>-@6 zero>-@0");
}

TEST_F(ProjectUserCollections, ListingOrdersByIndexThenNameByteWiseAndCountsMembers) {
  const auto p = lib.project("P"), q = lib.project("Q");
  for (const char* id : {"alpha", "Zeta", "mid"}) create(id);
  // The tie at 0 leaves the order to the name. Byte-wise, "Z" (90) comes before "a" (97), while an
  // order that ignores case would put alpha first. mid keeps index 2 and stays last.
  exec("UPDATE project_user_collections SET order_index = 0 WHERE id IN ('alpha', 'Zeta')");
  EXPECT_EQ(ok("add_projects_to_collection", {{"projectIds", {p, q}}, {"collectionId", "alpha"}}), 2);
  // A project in the project trash keeps its memberships.
  exec("UPDATE projects SET is_deleted = 1 WHERE id = " + std::to_string(q));
  const Json list = ok("list_project_collections");
  std::vector<std::string> ids;
  for (const auto& c : list) ids.push_back(c["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"Zeta", "alpha", "mid"}));
  EXPECT_EQ(list[1]["count"], 2);
  std::vector<std::string> keys;
  // Compares the keys in the order of the answer, so moving a field fails the test just as
  // dropping one does.
  for (const auto& [key, v] : list[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "parentId", "orderIndex", "color", "count", "createdAt",
                                            "updatedAt"}));
}

TEST_F(ProjectUserCollections, DeletingMovesChildrenToTheTopAndKeepsProjects) {
  const auto p = lib.project("P");
  create("root");
  create("kid", "root");
  create("grandkid", "kid");
  // An index other than 0 shows whether the deletion renumbers the child it moves up.
  exec("UPDATE project_user_collections SET order_index = 4 WHERE id = 'kid'");
  create("other");
  ok("add_projects_to_collection", {{"projectIds", {p}}, {"collectionId", "root"}});
  ok("add_projects_to_collection", {{"projectIds", {p}}, {"collectionId", "other"}});
  EXPECT_EQ(ok("delete_project_collection", {{"id", "root"}}), true);
  // Only the direct child loses its parent, and it keeps index 4; grandkid stays under kid, so the
  // subtree moves as a whole.
  EXPECT_EQ(tree(), "grandkid>kid@0 kid>-@4 other>-@1");
  EXPECT_EQ(ok("get_project_collection_members", {{"collectionId", "other"}}), Json{p});
  EXPECT_EQ(value("SELECT COUNT(*) FROM projects"), "i:1");
  // An id that no longer exists is answered with false and not with an error, for deleting and for
  // renaming.
  EXPECT_EQ(ok("delete_project_collection", {{"id", "root"}}), false);
  EXPECT_EQ(ok("rename_project_collection", {{"id", "root"}, {"newName", "x"}}), false);
  EXPECT_EQ(ok("rename_project_collection", {{"id", "kid"}, {"newName", "Kid"}}), true);
}

TEST_F(ProjectUserCollections, MembershipCountsWhatReallyChanged) {
  const auto p3 = lib.project("P3"), p4 = lib.project("P4");
  create("c");
  EXPECT_EQ(ok("add_projects_to_collection", {{"projectIds", {p4}}, {"collectionId", "c"}}), 1);
  // There is only one member so far, so the query needs no condition to find the row of p4.
  const std::string added = value("SELECT added_at FROM project_collection_members");
  // Three ids but one new row: the second p3 repeats the first, and p4 is already a member, whose
  // time must stay as it was.
  EXPECT_EQ(ok("add_projects_to_collection", {{"projectIds", {p3, p3, p4}}, {"collectionId", "c"}}), 1);
  EXPECT_EQ(value("SELECT added_at FROM project_collection_members WHERE project_id = " + std::to_string(p4)), added);
  // Ids that name nothing fail the foreign key: counted 0, no error.
  EXPECT_EQ(ok("add_projects_to_collection", {{"projectIds", {999, p3}}, {"collectionId", "c"}}), 0);
  EXPECT_EQ(ok("add_projects_to_collection", {{"projectIds", {p3}}, {"collectionId", "nope"}}), 0);
  // 999 matches nothing and the second p3 finds its row already gone, so one removal is counted.
  EXPECT_EQ(ok("remove_projects_from_collection", {{"projectIds", {999, p3, p3}}, {"collectionId", "c"}}), 1);
  EXPECT_EQ(ok("get_project_collection_members", {{"collectionId", "c"}}), Json{p4});
  // An unknown collection reads as one without members.
  EXPECT_EQ(ok("get_project_collection_members", {{"collectionId", "nope"}}), Json::array());
}

TEST_F(ProjectUserCollections, ABatchOfMovesIsAppliedWholeOrNotAtAll) {
  for (const char* id : {"a", "b", "c"}) create(id);
  create("a1", "a");
  const std::string start = tree();
  // Each move is a tuple of id, new parent and new index. Several cases put a valid move of a to
  // index 9 first, so a batch applied up to its bad entry would show in the tree.
  const struct {
    const char* what;
    Json updates;
    std::string error;
  } refused[] = {
      {"a loop through two collections", Json::array({Json::array({"b", "a1", 0}), Json::array({"a", "b", 0})}),
       "Failed to update hierarchy for b: cycle"},
      {"a collection under itself", Json::array({Json::array({"c", "c", 0})}),
       "Failed to update hierarchy for c: cycle"},
      {"a missing parent in the second move",
       Json::array({Json::array({"a", nullptr, 9}), Json::array({"b", "nope", 0}), Json::array({"c", "a", 0})}),
       "Failed to update hierarchy for b: FOREIGN KEY constraint failed"},
      {"two items", Json::array({Json::array({"a", nullptr, 9}), Json::array({"b", nullptr})}),
       "invalid args `updates` for command `update_project_collection_hierarchy`: invalid length 2, expected a tuple "
       "of size 3"},
      {"a fractional index", Json::array({Json::array({"a", nullptr, 9}), Json::array({"b", nullptr, 1.5})}),
       "invalid args `updates` for command `update_project_collection_hierarchy`: invalid type: floating point "
       "`1.5`, expected i64"},
      {"a move as an object", Json::array({Json{{"id", "a"}, {"parentId", nullptr}, {"orderIndex", 0}}}),
       "invalid args `updates` for command `update_project_collection_hierarchy`: invalid type: map, expected a "
       "tuple of size 3"},
      {"a text for the list", Json("a"),
       "invalid args `updates` for command `update_project_collection_hierarchy`: invalid type: string \"a\", "
       "expected a sequence"},
  };
  // The first case is a loop only as a batch: b under a1 is fine by itself, and a under b then
  // closes it. The error still names b, the first entry on the loop, and not the move that closed
  // it.
  for (const auto& c : refused) {
    EXPECT_EQ(test::error_of(call("update_project_collection_hierarchy", {{"updates", c.updates}})), c.error) << c.what;
    EXPECT_EQ(tree(), start) << c.what;
  }
  EXPECT_EQ(ok("update_project_collection_hierarchy", {{"updates", Json::array()}}), true);
  // A renumbered group: b moves under a, a1 after it; unknown ids change nothing.
  EXPECT_EQ(ok("update_project_collection_hierarchy",
               {{"updates", Json::array({Json::array({"b", "a", 0}), Json::array({"a1", "a", 1}),
                                         Json::array({"ghost", nullptr, 0})})}}),
            true);
  // c keeps index 2 although b has left the top level: a gap is not closed, and only rows named in
  // the batch change. No row is made for ghost.
  EXPECT_EQ(tree(), "a>-@0 a1>a@1 b>a@0 c>-@2");
}

}  // namespace
