// Project tags through the dispatcher: creation and revival by name, assignments, soft delete.
#include "organize_fixture.hpp"

using namespace orlix;

namespace {

// A test compares ids through create and order through names, which keeps the listing's own
// sequence instead of sorting it.
class ProjectTags : public test::OrganizeTest {
 protected:
  std::int64_t create(const std::string& name) { return ok("create_project_tag", {{"name", name}})["id"]; }
  std::vector<std::string> names(const Json& args = Json::object()) {
    std::vector<std::string> out;
    for (const auto& t : ok("get_all_project_tags", args)) out.push_back(t["name"]);
    return out;
  }
};

TEST_F(ProjectTags, NamesFoldAsciiCaseOnly) {
  const auto p = lib.project("P");
  const auto maps = create("maps");
  // The assignment is made before the name is created again, so a projectCount of 1 shows that the
  // answer describes the old row and not a new one.
  ok("add_tags_to_projects", {{"projectIds", {p}}, {"tagIds", {maps}}});
  const Json first = ok("create_project_tag", {{"name", "Maps"}});
  EXPECT_EQ(first["id"], maps);
  EXPECT_EQ(first["name"], "Maps");
  EXPECT_EQ(first["projectCount"], 1);
  EXPECT_EQ(ok("create_project_tag", {{"name", "Maps"}}), first);

  // Deleted, then created again: the same row, live, with the assignment it kept.
  ok("delete_project_tag", {{"tagId", maps}});
  const Json revived = ok("create_project_tag", {{"name", "MAPS"}});
  EXPECT_EQ(revived["id"], maps);
  EXPECT_EQ(revived["createdAt"], first["createdAt"]);
  EXPECT_EQ(revived["projectCount"], 1);
  EXPECT_EQ(ok("get_project_tag_ids", {{"projectId", p}}), Json{maps});

  // Ä and ä lie outside ASCII, so the two spellings stay two tags; the empty name is a name like
  // another, and its second creation finds the first.
  const auto lower = create("ärger");
  EXPECT_NE(create("Ärger"), lower);
  EXPECT_EQ(create(""), create(""));
  // NOCASE orders the listing: alpha before Beta.
  create("Beta");
  create("alpha");
  // Folded, alpha, beta and maps sort in that order after the empty name. Ä (bytes C3 84) and ä
  // (C3 A4) are not folded and lie above the ASCII letters, so they come last, by byte.
  EXPECT_EQ(names(), (std::vector<std::string>{"", "alpha", "Beta", "MAPS", "Ärger", "ärger"}));
}

TEST_F(ProjectTags, AssignmentsAreAllOrNothingAndSurviveSoftDelete) {
  const auto p = lib.project("P"), q = lib.project("Q");
  const auto a = create("a"), b = create("b");
  // Project 999 does not exist, while the pair of p and a would be valid alone; the count of 0
  // below shows that it was not kept either.
  EXPECT_EQ(test::error_of(call("add_tags_to_projects", {{"projectIds", {p, 999}}, {"tagIds", {a}}})),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(value("SELECT COUNT(*) FROM project_tag_assignments"), "i:0");
  EXPECT_EQ(ok("add_tags_to_projects", {{"projectIds", Json::array()}, {"tagIds", {a}}}), nullptr);
  EXPECT_EQ(ok("add_tags_to_projects", {{"projectIds", {p, q}}, {"tagIds", {a, b}}}), nullptr);
  // Two projects times two tags make four rows.
  EXPECT_EQ(value("SELECT COUNT(*) FROM project_tag_assignments"), "i:4");

  EXPECT_EQ(ok("delete_project_tag", {{"tagId", a}}), nullptr);
  EXPECT_EQ(ok("get_project_tag_ids", {{"projectId", p}}), Json{b});
  EXPECT_EQ(names(), std::vector<std::string>{"b"});
  // The flag switches to the deleted tags and does not add them to the live ones: b is live and
  // missing here.
  const Json deleted = ok("get_all_project_tags", {{"includeDeleted", true}});
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0]["projectCount"], 2);
  EXPECT_EQ(ok("restore_project_tag", {{"tagId", a}}), nullptr);
  // The ids are sorted first, so the check does not depend on the order of the answer.
  auto ids = ok("get_project_tag_ids", {{"projectId", p}}).get<std::vector<std::int64_t>>();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{a, b}));

  // Removing a tag that was never assigned is no error, unlike adding for a missing project.
  EXPECT_EQ(ok("remove_tags_from_projects", {{"projectIds", {p}}, {"tagIds", {a, 999}}}), nullptr);
  EXPECT_EQ(ok("get_project_tag_ids", {{"projectId", p}}), Json{b});
  EXPECT_EQ(ok("get_project_tag_ids", {{"projectId", 999}}), Json::array());
  // An id that names no tag is refused; one that does is answered however often it is sent.
  const auto before = ok("get_all_project_tags", {{"includeDeleted", true}});
  EXPECT_EQ(test::error_of(call("delete_project_tag", {{"tagId", 999}})), "Project tag not found: 999");
  EXPECT_EQ(test::error_of(call("restore_project_tag", {{"tagId", 999}})), "Project tag not found: 999");
  EXPECT_EQ(ok("get_all_project_tags", {{"includeDeleted", true}}), before);
  // The tag is already live at this point, so both calls restore something that needs no
  // restoring.
  EXPECT_EQ(ok("restore_project_tag", {{"tagId", a}}), nullptr);
  EXPECT_EQ(ok("restore_project_tag", {{"tagId", a}}), nullptr);
}

}  // namespace
