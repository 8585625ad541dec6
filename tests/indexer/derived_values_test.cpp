/*
 * Tests the values worked out for an asset from its record and folder: polygon count, metadata
 * folder, preview pictures and tags. The first group passes plain strings and JSON to the
 * functions, the picture tests build small folders on disk, and the tag tests write to a library
 * database and read the links back. Tag linking depends on stored state, since a tag marked
 * deleted blocks its own name and type, and a memo can answer in place of the table.
 */
#include "indexer/derived_values.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "db_test_util.hpp"
#include "indexer_fixture.hpp"
#include "util/strict_json.hpp"

namespace orlix {
namespace {

namespace fs = std::filesystem;

// Members are tried in a fixed order, whatever their order in the JSON: TotalTrianglesInBP gives 7
// although Vertices comes first in the text. Zero and negative integers count as found. Strings,
// null, numbers written as 12.0 or 1e3, and integers beyond 64 bits are passed over, so
// 9223372036854775808 falls through to Vertices, 3. With nothing left, or no object at all, the
// answer is 0.
TEST(DerivedValues, PolyCountTakesTheFirstIntegerMember) {
  struct Case {
    const char* stats;
    std::int64_t expected;
  };
  const Case cases[] = {
      {R"({"Triangles": 0, "Vertices": 8})", 0},
      {R"({"Triangles": 12.0, "Vertices": 8})", 8},
      {R"({"Triangles": -5})", -5},
      {R"({"TotalTrianglesInBP": "300"})", 0},
      {R"({"Vertices": 9, "TotalTrianglesInBP": 7})", 7},
      {R"({"Triangles": 9223372036854775808, "Vertices": 3})", 3},
      {R"({"Triangles": 9223372036854775807})", INT64_MAX},
      {R"({"Triangles": 1e3, "Vertices": null})", 0},
      {"[12]", 0},
      {"12", 0},
  };
  for (const auto& c : cases) {
    auto stats = strict_json::parse(c.stats, {});
    // Stops before a failed parse is dereferenced below.
    ASSERT_TRUE(stats) << c.stats;
    EXPECT_EQ(indexer::poly_count_from_json(*stats), c.expected) << c.stats;
  }
  EXPECT_EQ(indexer::poly_count_from_json(std::nullopt), 0);
}

// The result is the record's parent folder relative to the project file's parent folder, joined
// with forward slashes.
TEST(DerivedValues, MetaDirIsTheRecordsFolderBelowTheProject) {
  const std::string project = "/p/Game/Game.uproject";
  EXPECT_EQ(indexer::compute_meta_dir_rel("/p/Game/OrlixLinkData/Props/Chair/Chair.json", project).value(),
            "OrlixLinkData/Props/Chair");
  EXPECT_EQ(indexer::compute_meta_dir_rel("/p/Game/OrlixLinkData/Chair.json", project).value(), "OrlixLinkData");
  // A doubled slash collapses and a backslash becomes a separator, so the stored form is the same
  // however the path was written.
  EXPECT_EQ(indexer::compute_meta_dir_rel("/p/Game//OrlixLinkData/A\\B/x.json", project).value(), "OrlixLinkData/A/B");
  // Whole folder names are compared: "/p/Game" is a textual prefix of "/p/GameX" but not a parent
  // of it.
  EXPECT_EQ(indexer::compute_meta_dir_rel("/p/GameX/OrlixLinkData/x.json", project).error(),
            "Failed to compute relative path: prefix not found (json: /p/GameX/OrlixLinkData/x.json, project: "
            "/p/Game/Game.uproject)");
  EXPECT_TRUE(
      indexer::compute_meta_dir_rel("/p/x.json", project).error().starts_with("Failed to compute relative path: "));
  // A bare file name has no parent folder to measure from; the message tells which of the two
  // paths lacked one.
  EXPECT_EQ(indexer::compute_meta_dir_rel("/p/Game/OrlixLinkData/x.json", "Game.uproject").error(),
            "Invalid project path: no parent directory");
  EXPECT_EQ(indexer::compute_meta_dir_rel("x.json", project).error(), "Invalid JSON path: no parent directory");
}

class Pictures : public ::testing::Test {
 protected:
  // A folder holding Chair.json and the given entries (a trailing "/" makes a folder).
  std::string folder_with(std::initializer_list<std::string> entries, const std::string& record = "Chair.json") {
    // A fresh numbered folder for each call keeps the entries of one case from being found by the
    // next.
    const fs::path folder = dir / std::to_string(n++);
    fs::create_directories(folder);
    test::write_file(folder / record, "{}");
    for (const auto& e : entries) {
      if (e.ends_with('/'))
        fs::create_directories(folder / e);
      else
        test::write_file(folder / e, "x");
    }
    return (folder / record).string();
  }
  // The main preview's file name, or "-".
  static std::string main_of(const std::string& json) {
    auto p = indexer::find_asset_preview(json);
    // Only the file name is kept, in the letter case the function returned, so a test also sees
    // which spelling won.
    return p ? fs::path(*p).filename().string() : "-";
  }
  test::TempDir dir;
  int n = 0;
};

TEST_F(Pictures, TheMainPreviewIsThePictureNamedLikeTheRecord) {
  // Both are named like the record; jpg goes before png.
  EXPECT_EQ(main_of(folder_with({"Chair.png", "Chair.jpg"})), "Chair.jpg");
  // A webp cannot be the main preview, even when it is the only picture, as the next case shows.
  EXPECT_EQ(main_of(folder_with({"a.webp", "b.tga"})), "b.tga");
  EXPECT_EQ(main_of(folder_with({"a.webp"})), "-");
  EXPECT_EQ(main_of(folder_with({})), "-");
  // Named like the record in another letter case wins over any other picture, under its own name.
  EXPECT_EQ(main_of(folder_with({"Chair.JPG", "a.png"})), "Chair.JPG");
  // Neither matching name has the record's exact case, so the type decides, jpeg before png; a.jpg
  // loses because its name does not match.
  EXPECT_EQ(main_of(folder_with({"CHAIR.PNG", "chair.Jpeg", "a.jpg"})), "chair.Jpeg");
  EXPECT_EQ(main_of(folder_with({"chair.png", "Chair.jpg"})), "Chair.jpg");
  // Letter case is also ignored outside ASCII.
  EXPECT_EQ(main_of(folder_with({"СТІЛЕЦЬ.png", "a.jpg"}, "Стілець.json")), "СТІЛЕЦЬ.png");
  // Only the last extension is cut from the record's name, leaving "My.Chair"; cutting at the
  // first dot would pick My.jpg.
  EXPECT_EQ(main_of(folder_with({"My.Chair.png", "My.jpg"}, "My.Chair.json")), "My.Chair.png");
  // Among other pictures the choice does not depend on the listing order.
  EXPECT_EQ(main_of(folder_with({"c.png", "b.bmp", "a.webp", "d.jpg"})), "b.bmp");
  // Folders are never pictures.
  EXPECT_EQ(main_of(folder_with({"Chair.jpg/", "b.png"})), "b.png");
  EXPECT_EQ(main_of(folder_with({"Chair.jpg/"})), "-");
  // A missing folder, or a path without one, gives no preview instead of an error.
  EXPECT_EQ(indexer::find_asset_preview((dir / "nowhere" / "Chair.json").string()), std::nullopt);
  EXPECT_EQ(indexer::find_asset_preview("Chair.json"), std::nullopt);

  // Links are followed: to a picture it counts, a dangling one does not.
  const std::string linked = folder_with({"a.png"});
  test::write_file(dir / "elsewhere.png", "x");
  // The target has another name, so the match below rests on the link's own name.
  fs::create_symlink(dir / "elsewhere.png", fs::path(linked).parent_path() / "Chair.png");
  EXPECT_EQ(main_of(linked), "Chair.png");
  const std::string dangling = folder_with({"b.png"});
  fs::create_symlink(dir / "gone.png", fs::path(dangling).parent_path() / "Chair.png");
  EXPECT_EQ(main_of(dangling), "b.png");
  // Only b.png counts; the dangling Chair.png is left out here too.
  EXPECT_EQ(indexer::count_preview_images(fs::path(dangling).parent_path().string()), 1u);
  // The storage form is the full path.
  EXPECT_EQ(indexer::find_asset_preview(linked), (fs::path(linked).parent_path() / "Chair.png").string());
}

TEST_F(Pictures, CountTakesFilesOfTheSixPictureTypes) {
  const fs::path folder =
      fs::path(folder_with({"a.JPG", "b.webp", "c.TGA", "d.gif", "e.png/", "f.jpeg.txt", "g"})).parent_path();
  // The three are a.JPG, b.webp and c.TGA. A gif, a folder named like a picture, a name whose last
  // extension is txt and one without an extension are left out. Webp counts here although it
  // cannot be the main preview.
  EXPECT_EQ(indexer::count_preview_images(folder.string()), 3u);
  EXPECT_EQ(indexer::count_preview_images((dir / "missing").string()), 0u);
  // The pass counts the folder only when it found a main preview.
  EXPECT_EQ(indexer::asset_pictures((folder / "Chair.json").string()).count, 3u);
  const fs::path webp_only = fs::path(folder_with({"a.webp", "b.webp"})).parent_path();
  EXPECT_EQ(indexer::count_preview_images(webp_only.string()), 2u);
  // The same folder counts 2 when asked directly, but without a main preview the combined result
  // stays at 0.
  EXPECT_EQ(indexer::asset_pictures((webp_only / "Chair.json").string()).count, 0u);
}

// No trimming, case folding or merging: " Water " keeps its spaces, and "Foliage" and "foliage"
// remain two tags.
TEST(DerivedValues, PluginTagsKeepTheNamesAsWritten) {
  EXPECT_EQ(indexer::plugin_dependency_tags({"Foliage", " Water ", "foliage"}),
            (std::vector<std::string>{"plugin:Foliage", "plugin: Water ", "plugin:foliage"}));
}

// Links tags to the single asset 7 and reads them back with their type and deleted mark.
class TagLinks : public test::IndexerLibrary {
 protected:
  TagLinks() {
    exec("INSERT INTO projects (id, name, path, uuid) VALUES (1, 'Game', '/p/Game/Game.uproject', 'u1')");
    exec(
        "INSERT INTO assets (id, project_id, name, path, asset_type, created_at) VALUES (7, 1, 'A', '/Game/A', 'T', 0)");
  }
  std::expected<void, std::string> link(indexer::AssetTagLists lists) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = indexer::upsert_asset_tags(conn, 7, lists);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return r;
  }
  // Ordering by tag id gives the order in which the tags were created.
  test::Rows links() {
    return rows("SELECT t.name, t.tag_type, t.deleted FROM asset_tags at JOIN tags t ON t.id = at.tag_id "
                "WHERE at.asset_id = 7 ORDER BY t.id");
  }
};

TEST_F(TagLinks, CreatesAndLinksTagsButNeverOneTheUserDeleted) {
  exec("INSERT INTO tags (name, tag_type, created_at, deleted) VALUES ('banned', 'auto', 1, 1)");
  // A tag is identified by name and type together: "banned" is refused as auto but created anew as
  // ai. The repeated "wood" ends up as one link.
  ASSERT_TRUE(link({.auto_tags = std::vector<std::string>{"wood", "banned", "wood"},
                    .ai = std::vector<std::string>{"banned"},
                    .custom = std::vector<std::string>{"hero"}}));
  EXPECT_EQ(links(),
            (test::Rows{{"t:wood", "t:auto", "i:0"}, {"t:banned", "t:ai", "i:0"}, {"t:hero", "t:custom", "i:0"}}));
  EXPECT_EQ(out, "[Indexer] 🛡️ Ignored banned tag: 'banned' (auto)\n");
  // The refused tag keeps its mark; asking for it again does not revive it.
  EXPECT_EQ(value("SELECT deleted FROM tags WHERE name = 'banned' AND tag_type = 'auto'"), "i:1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM tags WHERE created_at > 1000000000000"), "i:3");  // milliseconds

  // Existing links stay; nothing is removed.
  ASSERT_TRUE(link({.auto_tags = std::vector<std::string>{"oak"}, .ai = std::nullopt, .custom = std::nullopt}));
  // The three earlier links plus oak; lists given as nullopt leave the links of their type alone.
  EXPECT_EQ(links().size(), 4u);
}

TEST_F(TagLinks, AFailingLinkFailsWithTheTagsName) {
  // The trigger looks the name up by NEW.tag_id, so it fires only if the tag row exists before its
  // link is inserted.
  exec("CREATE TEMP TRIGGER refuse_hero BEFORE INSERT ON asset_tags WHEN (SELECT name FROM tags WHERE id = "
       "NEW.tag_id) = 'hero' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = link({.auto_tags = std::vector<std::string>{"wood"},
                 .ai = std::nullopt,
                 .custom = std::vector<std::string>{"hero", "after"}});
  EXPECT_EQ(r.error(), "Failed to link tag hero: refused");
  EXPECT_EQ(links(), (test::Rows{{"t:wood", "t:auto", "i:0"}}));  // the names after it are not processed
  // Placed after the links() check, because links() reads the tags table as well and would be
  // refused.
  test::Denial denial(conn, [](int action, std::string_view table, std::string_view) {
    return action == 20 /* SQLITE_READ */ && table == "tags";
  });
  EXPECT_TRUE(link({.auto_tags = std::vector<std::string>{"x"}, .ai = {}, .custom = {}})
                  .error()
                  .starts_with("Failed to fetch tag x: "));
}

TEST_F(TagLinks, ABatchRemembersTheTagsItMet) {
  exec("INSERT INTO assets (id, project_id, name, path, asset_type, created_at) VALUES (8, 1, 'B', '/Game/B', 'T', 0), "
       "(9, 1, 'C', '/Game/C', 'T', 0)");
  exec("INSERT INTO tags (name, tag_type, created_at, deleted) VALUES ('banned', 'auto', 1, 1)");
  indexer::TagMemo memo;
  const indexer::AssetTagLists lists{.auto_tags = std::vector<std::string>{"wood", "banned"}, .ai = {}, .custom = {}};
  ASSERT_TRUE(link(lists));  // without a memo
  // Fills the memo with wood as usable and banned as deleted.
  ASSERT_TRUE(indexer::upsert_asset_tags(conn, 8, lists, &memo));
  // Within one transaction nobody else changes tags, so what the memo holds is what is stored;
  // a change made behind its back shows that it was not looked up again.
  exec("UPDATE tags SET deleted = 1 WHERE name = 'wood'");
  testing::internal::CaptureStdout();
  // The memo still holds wood as usable, so asset 9 is linked to it despite the update, and only
  // banned is reported.
  const bool remembered = indexer::upsert_asset_tags(conn, 9, lists, &memo).has_value();
  memo.forget();
  // Existing links are not removed by a later call, so without this the row from the remembered
  // pass would still be there and hide the result of the second one.
  exec("DELETE FROM asset_tags WHERE asset_id = 9");
  const bool looked_up = indexer::upsert_asset_tags(conn, 9, lists, &memo).has_value();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(remembered && looked_up);
  // The first line comes from the remembered pass, the other two from the pass after forget(),
  // which reads wood's new mark. A ban known from the memo is still reported.
  EXPECT_EQ(printed, "[Indexer] 🛡️ Ignored banned tag: 'banned' (auto)\n"
                     "[Indexer] 🛡️ Ignored banned tag: 'wood' (auto)\n"
                     "[Indexer] 🛡️ Ignored banned tag: 'banned' (auto)\n");
  EXPECT_EQ(rows("SELECT asset_id, t.name FROM asset_tags JOIN tags t ON t.id = tag_id ORDER BY asset_id"),
            (test::Rows{{"i:7", "t:wood"}, {"i:8", "t:wood"}}));
}

}  // namespace
}  // namespace orlix
