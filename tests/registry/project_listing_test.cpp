/*
 * Compares the two commands that list projects, calling them through the shell on rows inserted
 * directly. One feeds the project list and filters on the accessible and deleted flags; the other
 * returns projects with assets whatever those flags say. Exact JSON is compared where field names,
 * their order and null values matter.
 */
#include <gtest/gtest.h>

#include "project_library.hpp"

using namespace orlix;

namespace {

std::vector<std::string> names_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p["name"].get<std::string>());
  return out;
}

}  // namespace

TEST(ProjectListings, OrderAndFilters) {
  test::ProjectLibrary lib;
  // On success the helper returns the answer wrapped as <ok: ...>, so an empty list and an
  // unexpected error are told apart in one comparison.
  EXPECT_EQ(test::error_of(lib.call("get_projects_from_db")), "<ok: []>");
  EXPECT_EQ(test::error_of(lib.call("get_all_projects")), "<ok: []>");

  const std::string cols = "last_seen_at, is_accessible, is_deleted, asset_count";
  lib.add_project(1, "beta", "/p/1.uproject", cols, "100, 1, 0, 0");
  lib.add_project(2, "Alpha", "/p/2.uproject", cols, "100, 1, 0, 4");
  lib.add_project(3, "Gamma", "/p/3.uproject", cols, "200, 1, 0, 1");
  lib.add_project(4, "Never", "/p/4.uproject", cols, "NULL, 1, 0, 0");
  lib.add_project(5, "alpha", "/p/5.uproject", cols, "80, 1, 0, 0");
  lib.add_project(6, "Beta", "/p/6.uproject", cols, "80, 1, 0, 0");
  // NULL in both flags counts as accessible and not deleted, so this row is listed.
  lib.add_project(7, "Nulls", "/p/7.uproject", cols, "50, NULL, NULL, 0");
  lib.add_project(8, "Unreachable", "/p/8.uproject", cols, "300, 0, 0, 3");
  lib.add_project(9, "Trashed", "/p/9.uproject", cols, "300, 1, 1, 2");
  // A flag of 2 is not taken as true for is_accessible, nor as false for is_deleted in the next
  // row, so both are left out.
  lib.add_project(10, "Odd", "/p/10.uproject", cols, "300, 2, 0, 0");
  lib.add_project(11, "OddDeleted", "/p/11.uproject", cols, "300, 1, 2, 0");

  auto list = lib.call("get_projects_from_db");
  ASSERT_TRUE(list) << list.error();
  // The latest seen comes first and NULL comes last. Equal times are ordered by name in byte
  // order: at 80, Beta precedes alpha because capitals sort before small letters.
  EXPECT_EQ(names_of(*list), (std::vector<std::string>{"Gamma", "Alpha", "beta", "Beta", "alpha", "Nulls", "Never"}));

  auto indexed = lib.call("get_all_projects");
  ASSERT_TRUE(indexed) << indexed.error();
  // Ordered by name, with the trashed and unreachable projects included. Rows with no assets are
  // left out, which is why Never and Nulls are missing.
  EXPECT_EQ(indexed->dump(), R"([{"id":2,"name":"Alpha","path":"/p/2.uproject","asset_count":4},)"
                             R"({"id":3,"name":"Gamma","path":"/p/3.uproject","asset_count":1},)"
                             R"({"id":9,"name":"Trashed","path":"/p/9.uproject","asset_count":2},)"
                             R"({"id":8,"name":"Unreachable","path":"/p/8.uproject","asset_count":3}])");
}

TEST(ProjectListings, RecordFieldsAndFlags) {
  test::ProjectLibrary lib;
  lib.add_project(1, "Bare", "/p/Bare.uproject", "last_seen_at, initial_collection_created, is_favorite",
                  "1, NULL, NULL");
  // is_favorite is 2 here and comes out as true, while NULL in the row above comes out as false.
  // This row was seen later, so it is listed first.
  lib.add_project(2, "Full", "/p/Full.uproject",
                  "last_seen_at, engine_version, indexed_at, asset_count, initial_collection_created, preview_path, "
                  "is_favorite",
                  "2, '5.4', 1700000000, 12, 1, '/p/Saved/AutoScreenshot.png', 2");
  auto list = lib.call("get_projects_from_db");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->dump(),
            R"([{"id":2,"name":"Full","path":"/p/Full.uproject","engineVersion":"5.4","indexedAt":1700000000,)"
            R"("assetCount":12,"initialCollectionCreated":true,"previewPath":"/p/Saved/AutoScreenshot.png",)"
            R"("isFavorite":true},)"
            R"({"id":1,"name":"Bare","path":"/p/Bare.uproject","engineVersion":null,"indexedAt":null,)"
            R"("assetCount":0,"initialCollectionCreated":false,"previewPath":null,"isFavorite":false}])");
}

// One bad asset_count makes the project list fail as a whole, while the list of indexed projects
// leaves that row out and still returns the good one.
TEST(ProjectListings, UnreadableRowFailsTheProjectListOnly) {
  struct Case {
    std::string asset_count;
    std::string error;
  };
  const Case cases[] = {
      {"NULL", "Invalid column type Null at index: 5, name: asset_count"},
      {"'many'", "Invalid column type Text at index: 5, name: asset_count"},
  };
  for (const auto& c : cases) {
    // A new library for each case, since both cases insert ids 1 and 2.
    test::ProjectLibrary lib;
    lib.add_project(1, "Good", "/p/Good.uproject", "asset_count", "7");
    lib.add_project(2, "Bad", "/p/Bad.uproject", "asset_count", c.asset_count);
    EXPECT_EQ(test::error_of(lib.call("get_projects_from_db")), c.error);
    auto indexed = lib.call("get_all_projects");
    ASSERT_TRUE(indexed) << indexed.error();
    EXPECT_EQ(names_of(*indexed), (std::vector<std::string>{"Good"})) << c.asset_count;
  }
}
