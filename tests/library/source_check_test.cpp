// The check of assets' metadata and source files, over projects indexed by the real pass.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "../indexer/indexer_fixture.hpp"
#include "library/asset_loader_selection.hpp"
#include "library/asset_loader_sizes.hpp"

using namespace orlix;
using namespace orlix::library;
namespace fs = std::filesystem;

namespace {

class SourceChecks : public test::IndexerLibrary {
 protected:
  // <OrlixLinkData>/<folder>/<file> holding a record of `name` with the source given (if any).
  void exported(const std::string& folder, const std::string& file, const std::string& name,
                const std::string& source = "") {
    write_record(game, folder + "/" + file,
                 test::record(name, "/Game/" + name, source.empty() ? "" : R"("SourceFile": ")" + source + R"(")"));
  }
  std::int64_t id_of(const std::string& name) {
    return std::stoll(value("SELECT id FROM assets WHERE name = '" + name + "'").substr(2));
  }
  std::int64_t project_id() { return std::stoll(value("SELECT id FROM projects").substr(2)); }
  std::map<std::string, std::string> statuses(const std::vector<std::int64_t>& ids) {
    std::map<std::int64_t, std::string> names;
    for (const auto& row : rows("SELECT id, name FROM assets")) names[std::stoll(row[0].substr(2))] = row[1].substr(2);
    testing::internal::CaptureStderr();
    auto r = check_asset_sources(conn, ids, project_id());
    err = testing::internal::GetCapturedStderr();
    if (!r) throw std::runtime_error(r.error());
    std::map<std::string, std::string> out;
    for (const auto& c : *r)
      out[names.contains(c.asset_id) ? names[c.asset_id] : std::to_string(c.asset_id)] = c.status;
    return out;
  }
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    test::write_file(p, "x");
  }

  fs::path game = make_project("Game");
  fs::path root = game.parent_path();
};

}  // namespace

TEST_F(SourceChecks, StatusesFromTheDiskAndOnlyVanishedMetadataRemoved) {
  exported("A", "A.json", "A", "Content/Props/A.uasset");  // the source below the project folder
  exported("B", "B.json", "B", "Props/B.uasset");          // the source below Content
  exported("C", "C.json", "C");                            // no source recorded
  exported("D", "D.json", "D", "Content/Missing.uasset");
  exported("E", "E.json", "E", "Content/Props/A.uasset");      // its folder will vanish
  exported("F", "Other.json", "F", "Content/Props/A.uasset");  // stored under another file name
  exported("G", "G.json", "G", "Content/Props/A.uasset");      // its record will vanish, the folder stays
  exported("H", "H.json", "H", "Content/Props/A.uasset");      // its stored folder will be NULL
  exported("I", "I.json", "I", "Content/Props/A.uasset");      // its stored name will hold a "/"
  exported("J", "J.json", "J", "Content/Props");               // a folder counts as present
  touch(root / "Content/Props/A.uasset");
  touch(root / "Content/Props/B.uasset");
  pass_ok(game);
  ASSERT_EQ(value("SELECT COUNT(*) FROM assets"), "i:10");
  const std::string empty_source = "K";
  exported("K", "K.json", "K");
  pass_ok(game);
  exec("UPDATE assets SET source_rel_path = '' WHERE name = 'K'");  // the project folder itself

  fs::remove_all(link_data(game) / "E");
  fs::remove(link_data(game) / "G/G.json");
  test::write_file(link_data(game) / "G/G.png", "not checked");
  exec("UPDATE assets SET meta_dir_rel = NULL WHERE name = 'H'");
  fs::remove_all(link_data(game) / "H");
  exec("UPDATE assets SET name = 'x/I' WHERE name = 'I'");
  fs::remove_all(link_data(game) / "I");

  std::vector<std::int64_t> ids;
  for (const auto& row : rows("SELECT id FROM assets")) ids.push_back(std::stoll(row[0].substr(2)));
  const auto e = id_of("E"), g = id_of("G");
  const std::map<std::string, std::string> expected = {
      {"A", "Ok"},      {"B", "Ok"}, {"C", "MissingSource"}, {"D", "MissingSource"},
      {"E", "Removed"}, {"F", "Ok"}, {"G", "Removed"},       {"H", "Ok"},
      {"x/I", "Ok"},    {"J", "Ok"}, {empty_source, "Ok"},
  };
  EXPECT_EQ(statuses(ids), expected);
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets WHERE id IN (" + std::to_string(e) + "," + std::to_string(g) + ")"),
            "i:0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets"), "i:9");
}

TEST_F(SourceChecks, AnUnreachableProjectFolderDeletesNothing) {
  exported("A", "A.json", "A");
  pass_ok(game);
  const auto a = id_of("A");
  // The whole project folder goes away (an unplugged disk looks the same): nothing may be
  // judged removed from that.
  fs::rename(root, root.string() + ".away");
  auto r = check_asset_sources(conn, {a}, project_id());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Project path unreachable: network timeout or cooldown");
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets"), "i:1");
}

TEST_F(SourceChecks, ProjectErrorsEmptyListsAndOtherProjects) {
  exported("A", "A.json", "A");
  pass_ok(game);
  auto other = make_project("Other");
  write_record(other, "Z/Z.json", test::record("Z", "/Game/Z"));
  pass_ok(other);
  fs::remove_all(link_data(other) / "Z");
  const auto a = id_of("A"), z = id_of("Z");

  auto empty = check_asset_sources(conn, {}, 424242);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  auto missing = check_asset_sources(conn, {a}, 424242);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Project not found: Query returned no rows");
  exec("INSERT INTO projects (name, path, uuid) VALUES ('Root', '/', 'u-root')");
  auto bare = check_asset_sources(conn, {a}, conn.last_insert_rowid());
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "Invalid project path");

  // Z belongs to Other: left out, its vanished folder not looked at, its row kept.
  EXPECT_EQ(statuses({z, a, 777777}), (std::map<std::string, std::string>{{"A", "MissingSource"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets WHERE id = " + std::to_string(z)), "i:1");
}

TEST_F(SourceChecks, AFailedDeletionKeepsTheRowsAndTheStatuses) {
  exported("A", "A.json", "A");
  pass_ok(game);
  const auto a = id_of("A");
  fs::remove_all(link_data(game) / "A");
  exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON main.assets BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(statuses({a}), (std::map<std::string, std::string>{{"A", "Removed"}}));
  EXPECT_NE(err.find("[ValidateSources] ⚠️ Failed to delete assets: "), std::string::npos) << err;
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets"), "i:1");
  exec("DROP TRIGGER refuse");
  EXPECT_EQ(statuses({a}), (std::map<std::string, std::string>{{"A", "Removed"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets"), "i:0");
}

TEST_F(SourceChecks, WhatStandsWhereAFileShouldCountsAsPresent) {
  exported("A", "A.json", "A", "Content/A.uasset");
  exported("B", "B.json", "B", "Content/B.uasset");
  pass_ok(game);
  // A FIFO in place of the record and of the source: looked at, never opened.
  fs::remove(link_data(game) / "A/A.json");
  ASSERT_EQ(::mkfifo((link_data(game) / "A/A.json").c_str(), 0600), 0);
  fs::create_directories(root / "Content");
  ASSERT_EQ(::mkfifo((root / "Content/A.uasset").c_str(), 0600), 0);
  // A link whose target is gone is nothing there.
  fs::remove_all(link_data(game) / "B");
  fs::create_directory_symlink(root / "nowhere", link_data(game) / "B");
  const auto a = id_of("A"), b = id_of("B");
  EXPECT_EQ(statuses({a, b}), (std::map<std::string, std::string>{{"A", "Ok"}, {"B", "Removed"}}));
}

TEST_F(SourceChecks, TheUniqueSizeOfIndexedRecordsCountsEachPackageOnce) {
  // Two records name one package through both source forms; both share one dependency; one
  // repeats a member, whose last value counts.
  write_record(
      game, "A/A.json",
      test::record("A", "/Game/A",
                   R"("FileSizeKB": 1, "SourceFile": "Content/Props/A.uasset", )"
                   R"("DependencySizesKB": {"/Game/Shared/T": 100, "/Game/Shared/U": 1, "/Game/Shared/U": 3})"));
  write_record(game, "A2/A2.json",
               test::record("A2", "/Game/A2", R"("FileSizeKB": 1, "SourceFile": "Props/A.uasset")"));
  write_record(game, "B/B.json",
               test::record("B", "/Game/B",
                            R"("FileSizeKB": 2, "SourceFile": "Content/Props/B.uasset", )"
                            R"("DependencySizesKB": {"/Game/Shared/T": 100})"));
  pass_ok(game);
  const std::string ids = "[" + std::to_string(id_of("A")) + "," + std::to_string(id_of("A2")) + "," +
                          std::to_string(id_of("B")) + "]";
  auto bytes = calculate_unique_size(conn, kSelectionSizeQuery, {SqlValue(ids)});
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, (1 + 2 + 100 + 3) * 1024u);
}
