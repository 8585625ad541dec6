#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "indexer/asset_indexer.hpp"
#include "indexer/orlix_asset.hpp"
#include "indexer/pass_walk.hpp"
#include "indexer_fixture.hpp"
#include "registry/uproject.hpp"

namespace orlix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::record;
using test::set_mtime_ms;

constexpr std::int64_t kT0 = 1'700'000'000'123;

// Makes the calling thread subject to file modes as root is not: without the capabilities
// that override them, a folder with mode 000 cannot be listed.
class ModesApply {
 public:
  ModesApply() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (syscall(SYS_capget, &header, data_) != 0) return;
    saved_ = data_[0].effective;
    data_[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = syscall(SYS_capset, &header, data_) == 0;
  }
  ~ModesApply() {
    if (!active_) return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    data_[0].effective = saved_;
    syscall(SYS_capset, &header, data_);
  }
  bool active() const { return active_; }

 private:
  __user_cap_data_struct data_[2]{};
  std::uint32_t saved_ = 0;
  bool active_ = false;
};

class AssetPass : public test::IndexerLibrary {
 protected:
  AssetPass() { game = make_project("Game"); }

  // <OrlixLinkData>/<folder>/<name>/<name>.json holding `json`, written at kT0.
  fs::path asset(const std::string& folder, const std::string& name, const std::string& json) {
    const fs::path p = write_record(game, folder + "/" + name + "/" + name + ".json", json);
    set_mtime_ms(p, kT0);
    return p;
  }
  fs::path chair(const std::string& extra = "") {
    return asset("Props", "Chair", record("Chair", "/Game/Props/Chair", extra));
  }
  std::string id_of(const std::string& name) { return value("SELECT id FROM assets WHERE name = '" + name + "'"); }
  test::Rows tags_of(const std::string& id) {
    return rows("SELECT t.name, t.tag_type FROM asset_tags at JOIN tags t ON t.id = at.tag_id WHERE at.asset_id = " +
                id.substr(2) + " ORDER BY t.tag_type, t.name");
  }
  test::Rows collections_of(const std::string& id) {
    return rows("SELECT c.name FROM asset_collections ac JOIN collections c ON c.id = ac.collection_id WHERE "
                "ac.asset_id = " +
                id.substr(2) + " ORDER BY c.name");
  }
  void add_system_collections() {
    exec("INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, updated_at) VALUES "
         "('system:favorites', 'Favorites', NULL, 0, 'system', 1, 0, 0), ('system:trash', 'Trash', NULL, 1, "
         "'system', 1, 0, 0), ('mine', 'Mine', NULL, 2, 'user', 0, 0, 0)");
  }

  fs::path game;
};

TEST_F(AssetPass, InsertsThenSkipsUntilTheFileIsNewer) {
  const fs::path file = chair();
  EXPECT_EQ(test::counts(pass_ok(game)), "0/0/1/0");
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{20ms}));
  // The smallest record: every optional column at its empty value.
  EXPECT_EQ(rows("SELECT name, path, asset_type, asset_class, top_level_folder, file_size_kb, uses_plugin_content, "
                 "asset_group, preview_path, approx_size_x, dependency_paths_json, dependency_sizes_json, "
                 "plugin_dependencies_json, type_data_json, size_bytes, total_size_bytes, poly_count, mtime, rating, "
                 "source_rel_path, meta_dir_rel, preview_count, folder_structure, description FROM assets"),
            (test::Rows{{"t:Chair",
                         "t:/Game/Props/Chair",
                         "t:StaticMesh",
                         "NULL",
                         "NULL",
                         "NULL",
                         "i:0",
                         "t:StaticMesh",
                         "NULL",
                         "NULL",
                         "NULL",
                         "t:{}",
                         "NULL",
                         "NULL",
                         "i:0",
                         "i:0",
                         "i:0",
                         "i:1700000000123",
                         "i:0",
                         "NULL",
                         "t:OrlixLinkData/Props/Chair",
                         "i:0",
                         "NULL",
                         "NULL"}}));
  EXPECT_EQ(value("SELECT asset_count FROM projects"), "i:1");
  EXPECT_EQ(
      value("SELECT created_at BETWEEN CAST(strftime('%s','now') AS INTEGER) - 60 AND CAST(strftime('%s','now') AS "
            "INTEGER) FROM assets"),
      "i:1");
  // The asset without a folder structure sits in the project's root collection.
  EXPECT_EQ(collections_of(id_of("Chair")), (test::Rows{{"t:Game"}}));

  EXPECT_EQ(test::counts(pass_ok(game)), "1/0/0/0");  // the same modification time
  set_mtime_ms(file, kT0 + 1);
  EXPECT_EQ(test::counts(pass_ok(game)), "0/1/0/0");
  EXPECT_EQ(value("SELECT mtime FROM assets"), "i:1700000000124");
  EXPECT_EQ(test::counts(pass_ok(game)), "1/0/0/0");
}

TEST_F(AssetPass, WritesEveryMemberAndKeepsStoredValuesWhereAnUpdateHasNone) {
  const fs::path file = asset(
      "Props", "Chair",
      R"({"Name": "Chair", "Path": "/Game/Props/Chair", "AssetType": "StaticMesh", "AssetClass": "SM", )"
      R"("TopLevelFolder": "Props", "FileSizeKB": -3, "Stats": {"Vertices": 8, "Triangles": 12}, )"
      R"("TotalContentSizeKB": 4, "UsesPluginContent": true, "tags": ["wood"], "ContentDependencies": ["/Game/A"], )"
      R"("SourceFile": "Src/Chair.fbx", "Group": "", "FolderStructure": "Props/Chairs", )"
      R"("DependencySizesKB": {"/Game/A": 12}, "PluginDependencies": ["Water"], "APPROX_SIZE": {"X": 100, "Z": 20}})");
  test::write_file(file.parent_path() / "Chair.png", "x");
  test::write_file(file.parent_path() / "Chair_side.webp", "x");
  EXPECT_EQ(test::counts(pass_ok(game)), "0/0/1/0");
  const std::string select =
      "SELECT asset_class, top_level_folder, file_size_kb, size_bytes, total_size_bytes, uses_plugin_content, "
      "asset_group, preview_path, preview_count, approx_size_x, approx_size_y, approx_size_z, dependency_paths_json, "
      "dependency_sizes_json, plugin_dependencies_json, type_data_json, poly_count, source_rel_path, folder_structure "
      "FROM assets";
  const std::string preview = "t:" + (file.parent_path() / "Chair.png").string();
  EXPECT_EQ(rows(select),
            (test::Rows{{"t:SM", "t:Props", "i:-3", "i:-3072", "i:4096", "i:1", "t:StaticMesh", preview, "i:2", "r:100",
                         "NULL", "r:20", R"(t:["/Game/A"])", R"(t:{"/Game/A":12.0})", R"(t:["Water"])",
                         R"(t:{"Vertices":8,"Triangles":12})", "i:12", "t:Src/Chair.fbx", "t:Props/Chairs"}}));
  EXPECT_EQ(tags_of(id_of("Chair")), (test::Rows{{"t:plugin:Water", "t:auto"}, {"t:wood", "t:auto"}}));
  // The plugin tags are linked first.
  EXPECT_EQ(value("SELECT name FROM tags ORDER BY id LIMIT 1"), "t:plugin:Water");

  test::write_file(file, record("Chair", "/Game/Props/Chair"));
  set_mtime_ms(file, kT0 + 5);
  EXPECT_EQ(test::counts(pass_ok(game)), "0/1/0/0");
  // The poly count stays with the `Stats` it was read from.
  EXPECT_EQ(rows(select), (test::Rows{{"NULL", "NULL", "NULL", "i:0", "i:0", "i:0", "t:StaticMesh", preview, "i:2",
                                       "r:100", "NULL", "r:20", R"(t:["/Game/A"])", "t:{}", R"(t:["Water"])",
                                       R"(t:{"Vertices":8,"Triangles":12})", "i:12", "NULL", "NULL"}}));
  // New `Stats` replace both; `Stats` without a count the poly count reads give 0 beside them.
  test::write_file(file, record("Chair", "/Game/Props/Chair", R"("Stats": {"Vertices": 5})"));
  set_mtime_ms(file, kT0 + 6);
  EXPECT_EQ(test::counts(pass_ok(game)), "0/1/0/0");
  EXPECT_EQ(rows("SELECT type_data_json, poly_count FROM assets"), (test::Rows{{R"(t:{"Vertices":5})", "i:5"}}));
  test::write_file(file, record("Chair", "/Game/Props/Chair", R"("Stats": {"Name": "x"})"));
  set_mtime_ms(file, kT0 + 7);
  EXPECT_EQ(test::counts(pass_ok(game)), "0/1/0/0");
  EXPECT_EQ(rows("SELECT type_data_json, poly_count FROM assets"), (test::Rows{{R"(t:{"Name":"x"})", "i:0"}}));
}

TEST_F(AssetPass, APictureThatArrivesLaterIsRecordedAndTagged) {
  const fs::path file = chair(R"("Stats": {"Triangles": 3})");
  pass_ok(game);
  const std::string id = id_of("Chair");
  EXPECT_EQ(test::counts(pass_ok(game)), "1/0/0/0");

  test::write_file(file.parent_path() / "zz.jpg", "x");
  test::write_file(file.parent_path() / "a.webp", "x");
  auto [sender, receiver] = Channel<indexer::AiTask>::make();
  indexer::AiHandles ai{sender, std::make_shared<indexer::AiPending>(0), std::make_shared<indexer::QueuedIds>()};
  EXPECT_EQ(test::counts(pass_ok(game, ai)), "0/1/0/0");
  const std::string preview = (file.parent_path() / "zz.jpg").string();
  EXPECT_NE(out.find("[Incremental Index] 📸 Late preview found for asset " + id.substr(2) + ": " + preview),
            std::string::npos)
      << out;
  EXPECT_EQ(rows("SELECT preview_path, preview_count FROM assets"), (test::Rows{{"t:" + preview, "i:2"}}));
  auto task = receiver.recv();
  ASSERT_TRUE(task);
  EXPECT_EQ(fmt::format("{} {} {} {}", task->asset_id, task->preview_path, task->category, task->is_3d),
            fmt::format("{} {} StaticMesh true", id.substr(2), preview));
  EXPECT_EQ(ai.pending->load(), 1);
  EXPECT_EQ(test::counts(pass_ok(game)), "1/0/0/0");
}

TEST_F(AssetPass, OneAssetPerMatchKey) {
  // Separators do not tell assets apart.
  asset("A", "SM_Chair", record("SM_Chair", "/Game/Props/SM_Chair"));
  asset("B", "sm_chair", record("sm_chair", "\\\\Game\\\\Props\\\\SM_Chair"));
  EXPECT_EQ(test::counts(pass_ok(game)), "0/0/1/0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets"), "i:1");
}

// On this system two metadata files whose `Path` differs only in letter case are two assets,
// while an asset whose spelling changed keeps its row, its id and what hangs on it.
TEST_F(AssetPass, LetterCaseTellsAssetsApartButARespeltAssetKeepsItsRow) {
  write_record(game, "Props/Chair.json", record("Chair", "/Game/Props/Chair"));
  write_record(game, "props/chair.json", record("chair", "/Game/props/chair"));
  set_mtime_ms(link_data(game) / "Props/Chair.json", kT0);
  set_mtime_ms(link_data(game) / "props/chair.json", kT0);
  EXPECT_EQ(test::counts(pass_ok(game)), "0/0/2/0");
  const std::string upper = id_of("Chair"), lower = id_of("chair");
  EXPECT_NE(upper, lower);
  EXPECT_EQ(test::counts(pass_ok(game)), "2/0/0/0");
  EXPECT_EQ(rows("SELECT id, path, meta_dir_rel FROM assets ORDER BY id"),
            (test::Rows{{upper, "t:/Game/Props/Chair", "t:OrlixLinkData/Props"},
                        {lower, "t:/Game/props/chair", "t:OrlixLinkData/props"}}));

  // Re-exported in other letters: the same row, updated.
  write_record(game, "props/chair.json", record("chair", "/GAME/PROPS/CHAIR"));
  set_mtime_ms(link_data(game) / "props/chair.json", kT0 + 1000);
  EXPECT_EQ(test::counts(pass_ok(game)), "1/1/0/0");
  EXPECT_EQ(value("SELECT path FROM assets WHERE id = " + lower.substr(2)), "t:/GAME/PROPS/CHAIR");

  // A row an older version stored in lower case is the record's asset still.
  exec("UPDATE assets SET path = '/game/props/chair' WHERE id = " + upper.substr(2));
  exec("DELETE FROM assets WHERE id = " + lower.substr(2));
  fs::remove_all(link_data(game) / "props");
  EXPECT_EQ(test::counts(pass_ok(game)), "1/0/0/0");
  EXPECT_EQ(rows("SELECT id FROM assets"), (test::Rows{{upper}}));
}

// Two real project folders whose paths differ only in letter case, each indexed in turn: two
// projects, each with its own id in its own file, and every asset of both.
TEST_F(AssetPass, ProjectsWhosePathsDifferOnlyInLetterCaseStayApart) {
  const fs::path first = make_project("Sample1");
  const fs::path second = dir / "sample1" / "Sample1.uproject";
  test::write_file(second, test::read_file(first));
  fs::create_directories(link_data(second));
  for (const auto& uproject : {first, second})
    for (int i = 0; i < 30; ++i)
      write_record(uproject, fmt::format("A{0}/A{0}.json", i),
                   record(fmt::format("A{}", i), fmt::format("/Game/A{}", i)));

  EXPECT_EQ(test::counts(pass_ok(first)), "0/0/30/0");
  EXPECT_EQ(test::counts(pass_ok(second)), "0/0/30/0");
  EXPECT_EQ(test::counts(pass_ok(first)), "30/0/0/0");
  EXPECT_EQ(rows("SELECT p.path, p.asset_count, COUNT(a.id) FROM projects p LEFT JOIN assets a ON a.project_id = p.id "
                 "GROUP BY p.id ORDER BY p.id"),
            (test::Rows{{"t:" + first.string(), "i:30", "i:30"}, {"t:" + second.string(), "i:30", "i:30"}}));
  for (const auto& uproject : {first, second}) {
    auto uuid = registry::read_project_uuid(uproject.string());
    ASSERT_TRUE(uuid && *uuid) << uproject;
    EXPECT_EQ(value("SELECT uuid FROM projects WHERE path = '" + uproject.string() + "'"), "t:" + **uuid);
  }
  EXPECT_EQ(value("SELECT COUNT(DISTINCT uuid) FROM projects"), "i:2");
}

// A folder whose name is not UTF-8 could not be found again by the text the library stores:
// its record is left out with a line, and a row an older version stored for it stays.
TEST_F(AssetPass, RecordsInAFolderNamedWithoutUtf8AreLeftOut) {
  chair();
  write_record(game, "Caf\xE9/Cafe.json", record("Cafe", "/Game/Cafe"));
  write_record(game, "Caf\xE9/Cafe.png", "png");
  EXPECT_EQ(test::counts(pass_ok(game)), "0/0/1/0");
  EXPECT_EQ(rows("SELECT name FROM assets"), (test::Rows{{"t:Chair"}}));
  EXPECT_NE(err.find("[Incremental Index] ⚠️ Skipped " + link_data(game).string() +
                     "/Caf\uFFFD/Cafe.json: its folder name is not valid UTF-8"),
            std::string::npos)
      << err;

  exec("INSERT INTO assets (project_id, name, path, asset_type, created_at, meta_dir_rel) VALUES (1, 'Cafe', "
       "'/Game/Cafe', 'T', 0, 'OrlixLinkData/Caf\uFFFD')");
  EXPECT_EQ(test::counts(pass_ok(game)), "2/0/0/0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets"), "i:2");
}

TEST_F(AssetPass, OnlyJsonFilesAreRecords) {
  chair();
  write_record(game, "Props/Chair/Chair.JSON", record("Upper", "/Game/Upper"));
  write_record(game, "orlix_id.json", R"({"ProjectId": "x"})");
  // A name that is all extension is a hidden file without one, for the watchers as here.
  write_record(game, "Props/.json", record("Hidden", "/Game/Hidden"));
  fs::create_directories(link_data(game) / "Props.json");
  ASSERT_EQ(::mkfifo((link_data(game) / "Waiting.json").c_str(), 0644), 0);
  // A link to a record is read; a link to a folder is not followed, so a loop ends.
  test::write_file(dir / "outside" / "Linked.json", record("Linked", "/Game/Linked"));
  fs::create_symlink(dir / "outside" / "Linked.json", link_data(game) / "Linked.json");
  fs::create_symlink(link_data(game), link_data(game) / "Props" / "Loop");
  fs::create_symlink(dir / "outside", link_data(game) / "Outside");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(test::counts(pass_ok(game)), "0/0/2/0");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(rows("SELECT name FROM assets ORDER BY name"), (test::Rows{{"t:Chair"}, {"t:Linked"}}));
  EXPECT_NE(err.find("[Incremental Index] ⚠️ Failed to parse " + (link_data(game) / "Props.json").string() +
                     ": Failed to open file: Is a directory"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Waiting.json: Failed to open file: not a regular file"), std::string::npos) << err;
}

// A hostile user swaps folders for links while the pass runs: a folder swapped after its
// parent was listed is not walked into, and a record is read from the folder it was listed in,
// not from whatever its folder's name leads to by then.
TEST_F(AssetPass, AFolderSwappedForALinkDoesNotRedirectTheWalkOrTheRead) {
  write_record(game, "Props/Chair/Chair.json", record("Chair", "/Game/Props/Chair"));
  write_record(game, "Props/Lamp/Lamp.json", record("Lamp", "/Game/Props/Lamp"));
  test::write_file(dir / "outside" / "Lamp" / "Lamp.json", record("Foreign", "/Game/Foreign"));
  test::write_file(dir / "outside" / "Chair.json", record("Foreign", "/Game/Foreign"));
  const fs::path props = link_data(game) / "Props";
  std::vector<indexer::WalkedFile> records;
  std::vector<std::string> unlisted;
  int listed = 0;
  auto swap_for_link = [&](const fs::path& folder, const fs::path& target) {
    fs::rename(folder, dir / ("moved-" + folder.filename().string()));
    fs::create_symlink(target, folder);
  };
  auto walked = indexer::walk_link_data(
      link_data(game).string(), {
                                    .before_folder = [] { return std::expected<void, std::string>{}; },
                                    .record = [&](indexer::WalkedFile file) { records.push_back(std::move(file)); },
                                    .unreadable = [](std::string) {},
                                    .listed = [](std::string, indexer::FolderPictures) {},
                                    .unlisted = [&](std::string folder) { unlisted.push_back(std::move(folder)); },
                                    .after_folder = [&]() -> std::expected<void, std::string> {
                                      // Once "Props" is listed (after the root), its folder "Lamp" becomes a link to a
                                      // folder outside; once "Chair" is listed, it becomes a link to another.
                                      if (++listed == 2) swap_for_link(props / "Lamp", dir / "outside" / "Lamp");
                                      if (records.size() == 1 && !fs::is_symlink(props / "Chair"))
                                        swap_for_link(props / "Chair", dir / "outside");
                                      return {};
                                    },
                                });
  ASSERT_TRUE(walked) << walked.error();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, (props / "Chair" / "Chair.json").string());
  EXPECT_EQ(unlisted, std::vector<std::string>{(props / "Lamp").string()});
  ASSERT_NE(records[0].folder, nullptr);
  auto read = indexer::read_exporter_json_at(records[0].folder->get(), "Chair.json");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->name, "Chair");
  // By its path the record now leads outside; a name is one name, never a path.
  EXPECT_EQ(indexer::read_exporter_json(records[0].path)->name, "Foreign");
  EXPECT_FALSE(indexer::read_exporter_json_at(records[0].folder->get(), "../Lamp/Lamp.json"));
}

TEST_F(AssetPass, AFolderWithoutRecordsEmptiesTheProject) {
  chair();
  asset("Props", "Table", record("Table", "/Game/Props/Table"));
  pass_ok(game);
  fs::remove_all(link_data(game) / "Props");
  EXPECT_EQ(test::counts(pass_ok(game)), "0/0/0/2");
  EXPECT_EQ(value("SELECT asset_count FROM projects"), "i:0");
}

TEST_F(AssetPass, ARecordThatDoesNotParseKeepsItsAssetAndUserData) {
  const fs::path file = chair();
  asset("Props", "Table", record("Table", "/Game/Props/Table"));
  pass_ok(game);
  const std::string id = id_of("Chair");
  add_system_collections();
  exec("UPDATE assets SET rating = 5, description = 'mine' WHERE name = 'Chair'");
  exec("INSERT INTO tags (name, tag_type, created_at) VALUES ('hero', 'custom', 0)");
  exec("INSERT INTO asset_tags (asset_id, tag_id) SELECT " + id.substr(2) + ", id FROM tags WHERE name = 'hero'");
  exec("INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES (" + id.substr(2) +
       ", 'system:favorites', 0)");

  // Caught half-written by the exporter, and the other record of the folder gone.
  test::write_file(file, record("Chair", "/Game/Props/Chair").substr(0, 25));
  set_mtime_ms(file, kT0 + 10);
  fs::remove_all(link_data(game) / "Props" / "Table");
  EXPECT_EQ(test::counts(pass_ok(game)), "1/0/0/1");
  EXPECT_NE(err.find("[Incremental Index] ⚠️ Failed to parse " + file.string() + ": Failed to parse JSON: EOF"),
            std::string::npos)
      << err;

  test::write_file(file, record("Chair", "/Game/Props/Chair", R"("FileSizeKB": 2)"));
  set_mtime_ms(file, kT0 + 20);
  EXPECT_EQ(test::counts(pass_ok(game)), "0/1/0/0");
  EXPECT_EQ(id_of("Chair"), id);
  EXPECT_EQ(rows("SELECT rating, description, file_size_kb FROM assets WHERE name = 'Chair'"),
            (test::Rows{{"i:5", "t:mine", "i:2"}}));
  EXPECT_EQ(tags_of(id), (test::Rows{{"t:hero", "t:custom"}}));
  EXPECT_EQ(collections_of(id), (test::Rows{{"t:Favorites"}, {"t:Game"}}));
}

TEST_F(AssetPass, AnUnreadableLinkDataFolderEndsThePassBeforeAnyDeletion) {
  chair();
  pass_ok(game);
  fs::remove_all(link_data(game));
  test::write_file(link_data(game), "not a folder");
  EXPECT_EQ(pass(game).error(), "Failed to read OrlixLinkData folder: Not a directory");
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets"), "i:1");
  EXPECT_EQ(value("SELECT asset_count FROM projects"), "i:1");
}

TEST_F(AssetPass, AssetsUnderAFolderThatCannotBeReadAreKept) {
  asset("Props/Kitchen", "Chair", record("Chair", "/Game/Props/Kitchen/Chair"));
  asset("Props/Kitchen/Deeper", "Stool", record("Stool", "/Game/Props/Kitchen/Deeper/Stool"));
  asset("Props/Hall", "Bench", record("Bench", "/Game/Props/Hall/Bench"));
  write_record(game, "Props/Loose/Lamp.json", record("Lamp", "/Game/Props/Loose/Lamp"));
  pass_ok(game);
  fs::remove_all(link_data(game) / "Props" / "Hall" / "Bench");
  fs::permissions(link_data(game) / "Props" / "Kitchen", fs::perms::none);
  // Listed but not searchable: the record is seen and cannot be looked at.
  fs::permissions(link_data(game) / "Props" / "Loose", fs::perms::owner_read);
  std::expected<indexer::IndexResult, std::string> r;
  bool applied = false;
  std::thread([&] {
    ModesApply modes;
    applied = modes.active();
    if (applied) r = pass(game);
  }).join();
  fs::permissions(link_data(game) / "Props" / "Kitchen", fs::perms::owner_all);
  fs::permissions(link_data(game) / "Props" / "Loose", fs::perms::owner_all);
  if (!applied) GTEST_SKIP() << "file modes cannot be made to apply here";
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::counts(*r), "3/0/0/1");
  EXPECT_EQ(rows("SELECT name FROM assets ORDER BY name"), (test::Rows{{"t:Chair"}, {"t:Lamp"}, {"t:Stool"}}));
}

TEST_F(AssetPass, ATimeBefore1970ReadsAsZero) {
  set_mtime_ms(chair(), -86'400'000);
  pass_ok(game);
  EXPECT_EQ(value("SELECT mtime FROM assets"), "i:0");
  EXPECT_EQ(test::counts(pass_ok(game)), "1/0/0/0");
}

TEST_F(AssetPass, ARowWithoutModificationTimeIsUpdated) {
  chair();
  pass_ok(game);
  exec("UPDATE assets SET mtime = NULL, name = 'Stale'");
  EXPECT_EQ(test::counts(pass_ok(game)), "0/1/0/0");
  EXPECT_EQ(rows("SELECT name, mtime FROM assets"), (test::Rows{{"t:Chair", "i:1700000000123"}}));
}

TEST_F(AssetPass, AFailingStepTakesBackTheWholeAssetUntilTheNextPass) {
  const fs::path file = chair(R"("tags": ["wood", "oak"], "FolderStructure": "Props/Chairs")");
  exec("CREATE TEMP TRIGGER refuse_oak BEFORE INSERT ON asset_tags WHEN (SELECT name FROM tags WHERE id = "
       "NEW.tag_id) = 'oak' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = pass_ok(game);
  EXPECT_EQ(test::counts(r), "0/0/0/0 | Failed to insert asset Chair: Failed to link tag oak: refused");
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets"), "i:0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM tags"), "i:0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM collections WHERE name = 'Chairs'"), "i:0");
  EXPECT_EQ(value("SELECT asset_count FROM projects"), "i:0");

  exec("DROP TRIGGER refuse_oak");
  EXPECT_EQ(test::counts(pass_ok(game)), "0/0/1/0");
  const std::string id = id_of("Chair");
  EXPECT_EQ(tags_of(id), (test::Rows{{"t:oak", "t:auto"}, {"t:wood", "t:auto"}}));
  EXPECT_EQ(collections_of(id), (test::Rows{{"t:Chairs"}}));

  // An update that fails keeps the old row and its time, so the next pass tries again.
  test::write_file(file, record("Chair", "/Game/Props/Chair", R"("tags": ["elm"], "FileSizeKB": 9)"));
  set_mtime_ms(file, kT0 + 1);
  exec("CREATE TEMP TRIGGER refuse_elm BEFORE INSERT ON asset_tags WHEN (SELECT name FROM tags WHERE id = "
       "NEW.tag_id) = 'elm' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(test::counts(pass_ok(game)), "0/0/0/0 | Failed to update asset Chair: Failed to link tag elm: refused");
  EXPECT_EQ(rows("SELECT file_size_kb, mtime FROM assets"), (test::Rows{{"NULL", "i:1700000000123"}}));
  EXPECT_EQ(tags_of(id), (test::Rows{{"t:oak", "t:auto"}, {"t:wood", "t:auto"}}));
  exec("DROP TRIGGER refuse_elm");
  EXPECT_EQ(test::counts(pass_ok(game)), "0/1/0/0");
  EXPECT_EQ(tags_of(id), (test::Rows{{"t:elm", "t:auto"}}));
}

TEST_F(AssetPass, AMovedAssetChangesOnlyItsFolderLink) {
  const fs::path file = chair(R"("FolderStructure": "Props/Kitchen")");
  pass_ok(game);
  const std::string id = id_of("Chair");
  add_system_collections();
  for (const char* c : {"system:favorites", "system:trash", "mine"})
    exec(fmt::format("INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES ({}, '{}', 0)",
                     id.substr(2), c));
  // An unchanged folder touches no link.
  set_mtime_ms(file, kT0 + 1);
  EXPECT_EQ(test::counts(pass_ok(game)), "0/1/0/0");
  EXPECT_EQ(out.find("[UpdateAsset]"), std::string::npos) << out;
  EXPECT_EQ(collections_of(id), (test::Rows{{"t:Favorites"}, {"t:Kitchen"}, {"t:Mine"}, {"t:Trash"}}));

  const std::string kitchen = value("SELECT id FROM collections WHERE name = 'Kitchen'").substr(2);
  test::write_file(file, record("Chair", "/Game/Props/Chair", R"("FolderStructure": "Props/Hall")"));
  set_mtime_ms(file, kT0 + 2);
  EXPECT_EQ(test::counts(pass_ok(game)), "0/1/0/0");
  const std::string hall = value("SELECT id FROM collections WHERE name = 'Hall'").substr(2);
  EXPECT_NE(
      out.find(fmt::format("[UpdateAsset] 🔄 Колекція змінилася для асета {}: {} -> {}", id.substr(2), kitchen, hall)),
      std::string::npos)
      << out;
  EXPECT_EQ(collections_of(id), (test::Rows{{"t:Favorites"}, {"t:Hall"}, {"t:Mine"}, {"t:Trash"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM collections WHERE name = 'Kitchen'"), "i:1");  // the level stays
}

TEST_F(AssetPass, AReExportReplacesOnlyTheExportersOwnTags) {
  const fs::path file = chair(R"("tags": {"auto": ["wood"], "custom": ["hero"]})");
  pass_ok(game);
  const std::string id = id_of("Chair");
  exec("INSERT INTO tags (name, tag_type, created_at) VALUES ('mine', 'custom', 0), ('chair', 'ai', 0)");
  exec("INSERT INTO asset_tags (asset_id, tag_id) SELECT " + id.substr(2) +
       ", id FROM tags WHERE name IN ('mine', "
       "'chair')");
  test::write_file(file, record("Chair", "/Game/Props/Chair", R"("tags": {"auto": ["oak"], "custom": []})"));
  set_mtime_ms(file, kT0 + 1);
  EXPECT_EQ(test::counts(pass_ok(game)), "0/1/0/0");
  // The user's tag and the tagger's stay; so does the custom tag the exporter no longer lists.
  EXPECT_EQ(tags_of(id),
            (test::Rows{{"t:chair", "t:ai"}, {"t:oak", "t:auto"}, {"t:hero", "t:custom"}, {"t:mine", "t:custom"}}));
}

TEST_F(AssetPass, EachNewPreviewGoesToTheTaggerOnce) {
  const fs::path chair_file = chair();
  test::write_file(chair_file.parent_path() / "Chair.jpg", "x");
  const fs::path table = asset("Props", "Table", record("Table", "/Game/Props/Table"));
  const fs::path lamp = asset("Props", "Lamp", record("Lamp", "/Game/Props/Lamp"));

  // Without a sender nothing is queued, and the counter and the set are left alone.
  indexer::AiHandles off{std::nullopt, std::make_shared<indexer::AiPending>(0), std::make_shared<indexer::QueuedIds>()};
  EXPECT_EQ(test::counts(pass_ok(game, off)), "0/0/3/0");
  EXPECT_EQ(off.pending->load(), 0);
  EXPECT_TRUE(off.queued_ids->empty());

  // Two late previews and a new asset with a picture; the lamp is already queued.
  test::write_file(table.parent_path() / "Table.png", "x");
  test::write_file(lamp.parent_path() / "Lamp.png", "x");
  const fs::path desk = asset("Props", "Desk", record("Desk", "/Game/Props/Desk", R"("Stats": {"Vertices": 4})"));
  test::write_file(desk.parent_path() / "Desk.bmp", "x");
  auto [sender, receiver] = Channel<indexer::AiTask>::make();
  indexer::AiHandles ai{sender, std::make_shared<indexer::AiPending>(0), std::make_shared<indexer::QueuedIds>()};
  const std::int64_t lamp_id = std::stoll(id_of("Lamp").substr(2));
  ai.queued_ids->insert(lamp_id);
  EXPECT_EQ(test::counts(pass_ok(game, ai)), "1/2/1/0");
  EXPECT_EQ(ai.pending->load(), 2);  // counted once sent
  std::set<std::string> sent;
  for (int i = 0; i < 2; ++i) {
    auto task = receiver.recv();
    ASSERT_TRUE(task);
    sent.insert(fmt::format("{} {} {}", task->asset_id, fs::path(task->preview_path).filename().string(), task->is_3d));
  }
  EXPECT_EQ(sent, (std::set<std::string>{id_of("Desk").substr(2) + " Desk.bmp true",
                                         id_of("Table").substr(2) + " Table.png false"}));
  EXPECT_EQ(ai.queued_ids->size(), 3u);

  // Tasks that cannot be sent are neither counted nor remembered.
  std::optional<Channel<indexer::AiTask>::Receiver> gone(std::move(receiver));
  gone.reset();
  const fs::path stool = asset("Props", "Stool", record("Stool", "/Game/Props/Stool"));
  test::write_file(stool.parent_path() / "Stool.png", "x");
  EXPECT_EQ(test::counts(pass_ok(game, ai)), "4/0/1/0");
  EXPECT_EQ(ai.pending->load(), 2);
  EXPECT_EQ(ai.queued_ids->size(), 3u);
}

TEST_F(AssetPass, AKeepAliveThatFailsEndsThePass) {
  chair();
  asset("Props", "Table", record("Table", "/Game/Props/Table"));
  pass_ok(game);
  fs::remove_all(link_data(game) / "Props" / "Table");
  int calls = 0;
  auto r = pass(game, {}, [&]() -> std::expected<void, std::string> {
    ++calls;
    return std::unexpected(std::string("Lock lost"));
  });
  EXPECT_EQ(r.error(), "Lock lost");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets"), "i:2");

  // Otherwise it is called before the deletions and after every commit.
  calls = 0;
  r = pass(game, {}, [&]() -> std::expected<void, std::string> {
    ++calls;
    return {};
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(test::counts(*r), "1/0/0/1");
  EXPECT_EQ(calls, 2);
}

TEST_F(AssetPass, OnlyAPassThatInsertedAnchorsTheProject) {
  chair();
  pass_ok(game);
  EXPECT_NE(out.find("[AnchorProject]"), std::string::npos) << out;
  pass_ok(game);
  EXPECT_EQ(out.find("[AnchorProject]"), std::string::npos) << out;
}

}  // namespace
}  // namespace orlix
