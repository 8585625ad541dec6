// Object paths from exported files: their normal form, the relative file they map to, the
// game paths found in dependency JSON, and the guard that keeps every relative path inside a
// `Content` folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "temp_env.hpp"
#include "unreal/import.hpp"

using namespace orlix;
using unreal::normalize_game_object_path;
using unreal::object_path_to_relative_file;
namespace fs = std::filesystem;

namespace {

// Runs tables of paths and JSON through the import path helpers and compares exact results. The
// order follows an import: one object path is normalized and mapped to a relative file, game paths
// are gathered from a JSON value and then from whole asset records, extensions are swapped, and
// relative paths are checked before the target folder is worked out. Only the last test touches
// the disk, in a temporary folder.
TEST(ObjectPaths, NormalFormAndRelativeFile) {
  const struct {
    std::string text;
    std::optional<std::string> normal;
    // Missing while `normal` is present when nothing follows the prefix, as with "/Game/". A
    // leading "/Game/" is dropped again if the rest starts with it: "/Game//Game/A" leaves
    // "/Game/A" and then "A", but "/Game/Game/A" leaves "Game/A", which has no leading slash and
    // stays.
    std::optional<std::string> relative;
  } cases[] = {
      {"  \\Game\\Props\\Chair.Chair ", "/Game/Props/Chair.Chair", "Props/Chair.Chair"},
      {"Game/Props/Chair", "/Game/Props/Chair", "Props/Chair"},
      {"/Game/Maps/Arena#Sub", "/Game/Maps/Arena", "Maps/Arena"},
      {"/Game/A#", "/Game/A", "A"},
      {"\xE3\x80\x80/Game/A\xC2\xA0", "/Game/A", "A"},  // ideographic and no-break spaces trimmed
      {"/game/Props/Chair", std::nullopt, std::nullopt},
      {"/Engine/BasicShapes/Cube", std::nullopt, std::nullopt},
      {"/Game", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {"/Game/", "/Game/", std::nullopt},
      {"/Game//Game/A", "/Game//Game/A", "A"},
      {"/Game/Game/A", "/Game/Game/A", "Game/A"},
      {"/Game/#x", "/Game/", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_game_object_path(c.text), c.normal) << c.text;
    // Gets the raw text, not the normal form, so the mapping has to cope with spaces, backslashes
    // and "#" suffixes itself.
    EXPECT_EQ(object_path_to_relative_file(c.text), c.relative) << c.text;
  }
}

// "/Game/C" is a key and stays out, while the backslashed "\Game\B" two objects down is normalized
// to "/Game/B". Numbers, null and paths under other roots are passed over.
TEST(ObjectPaths, DependencyJsonYieldsGamePathsAtAnyDepthButNeverMemberNames) {
  const Json deps = Json::parse(R"({"Hard": ["/Game/A.A", 3, null],
                                    "Soft": {"x": {"y": "\\Game\\B"}},
                                    "/Game/C": true,
                                    "Other": ["/Engine/E", "/Script/S"]})");
  std::set<std::string> found{"/Game/A.A"};  // already there: not added twice
  unreal::collect_game_references(deps, found);
  EXPECT_EQ(found, (std::set<std::string>{"/Game/A.A", "/Game/B"}));
}

// Sets just the fields these cases vary; leaving out `deps` means a record without dependency
// JSON.
library::AssetRecord asset(std::int64_t project, std::string path, std::optional<std::string> deps = {}) {
  library::AssetRecord r;
  r.project_id = project;
  r.path = std::move(path);
  r.dependency_paths_json = std::move(deps);
  return r;
}

// A record adds its own path and its dependencies to the set of its project id, and either part
// may yield nothing without spoiling the other. Project 2 shows this: the "/Plugin/" path is
// dropped but its dependency is kept, and "/Game/Bad" is kept although its JSON is unreadable. For
// the repeated key "a" the last value wins, so "/Game/Twice2" is found and "/Game/Twice1" is not.
TEST(ObjectPaths, SetsPerSourceProject) {
  std::string too_deep = "\"/Game/Deep\"";
  // The result is valid JSON, one string inside 100 arrays, so depth alone keeps "/Game/Deep" out.
  // Project 3 still gets an entry, with an empty set.
  for (int i = 0; i < 100; ++i) too_deep = "[" + too_deep + "]";
  const std::vector<library::AssetRecord> records = {
      asset(1, "/Game/Props/Chair.Chair", R"(["/Game/M/Shared.Shared"])"),
      asset(1, "/Game/Props/Lamp.Lamp", R"({"Hard": ["/Game/M/Shared.Shared", "/Engine/X"]})"),
      asset(1, "/Game/Props/Chair.Chair"),                            // selected twice
      asset(2, "/Plugin/Water/W.W", R"(["/Game/M/Shared.Shared"])"),  // own path outside /Game/
      asset(2, "/Game/Bad", "[\"/Game/NotRead\""),                    // does not parse: ignored
      asset(2, "/Game/Dup", R"({"a": "/Game/Twice1", "a": "/Game/Twice2"})"),
      asset(3, "/Engine/Only", too_deep),  // deeper than the reader's limit
  };
  const auto sets = unreal::collect_import_object_paths(records);
  EXPECT_EQ(sets, (unreal::ObjectPathSets{
                      {1, {"/Game/M/Shared.Shared", "/Game/Props/Chair.Chair", "/Game/Props/Lamp.Lamp"}},
                      {2, {"/Game/Bad", "/Game/Dup", "/Game/M/Shared.Shared", "/Game/Twice2"}},
                      {3, {}},
                  }));
}

// A dot counts only after the last "/" or "\", so "Props.v2\Chair" gains an extension and keeps
// its folder name, while "a.b.c" loses just ".c".
TEST(ObjectPaths, ExtensionReplacesTheFinalNamesLastDotOnly) {
  const struct {
    std::string path, expected;
  } cases[] = {
      {"Props\\Chair.Chair", "Props\\Chair.uasset"},
      {"Props\\Chair", "Props\\Chair.uasset"},
      {"Props.v2\\Chair", "Props.v2\\Chair.uasset"},
      {"/src/Content/A.B/C", "/src/Content/A.B/C.uasset"},
      {"a.b.c", "a.b.uasset"},
  };
  for (const auto& c : cases) EXPECT_EQ(unreal::with_extension(c.path, "uasset"), c.expected) << c.path;
}

TEST(RelativePathGuard, AcceptsPlainPathsAndRefusesEverythingElse) {
  const struct {
    std::string relative;
    // The NUL case passes its length of 3 explicitly, because a plain literal would end at the NUL
    // and become the accepted path "A".
    std::vector<std::string> components;  // empty: refused
  } cases[] = {
      {"Props\\Chair.Chair", {"Props", "Chair.Chair"}},
      {"Props/Sub\\A", {"Props", "Sub", "A"}},
      {"...\\A", {"...", "A"}},
      {"..\\x", {}},
      {"../x", {}},
      {"Props\\..\\..\\x", {}},
      {"\\A", {}},
      {"/A", {}},
      {"Props\\\\A", {}},
      {"Props\\.\\A", {}},
      {"Props\\", {}},
      {"C:\\A", {}},
      {"c:A", {}},
      {"\\\\server\\share\\A", {}},
      {"", {}},
      {std::string("A\0B", 3), {}},
      {"A\nB", {}},
      {"A\x7F", {}},
  };
  for (const auto& c : cases) {
    auto got = unreal::guarded_components(c.relative);
    if (c.components.empty()) {
      ASSERT_FALSE(got) << c.relative;
      // The message ends with the refused input as given, control characters included.
      EXPECT_EQ(got.error(), std::string(unreal::kTraversalMessage) + c.relative);
    } else {
      // Must be an ASSERT: the next line dereferences the result, which holds no components after
      // a refusal.
      ASSERT_TRUE(got) << c.relative;
      EXPECT_EQ(*got, c.components);
    }
  }
}

TEST(ContentFolder, TargetNeedsAFolderAndCopyNeedsAnExistingProjectFile) {
  // Works on the text alone, so neither path has to exist, and the separator style of the input is
  // kept.
  EXPECT_EQ(unreal::target_content_root("/p/Game.uproject"), "/p/Content");
  EXPECT_EQ(unreal::target_content_root("D:\\p\\Game.uproject"), "D:\\p\\Content");
  EXPECT_EQ(unreal::target_content_root("Game.uproject").error(),
            "Failed to resolve Content folder for target project: Game.uproject");
  EXPECT_FALSE(unreal::target_content_root(""));

  test::TempDir dir;
  test::write_file(dir / "Game.uproject", "{}");
  test::write_file(dir / "notes.txt", "x");
  // A folder with the right suffix, showing that existing under such a name is not enough.
  fs::create_directories(dir / "Folder.uproject");
  EXPECT_TRUE(unreal::check_import_target((dir / "Game.uproject").string()));
  for (const auto& refused : {dir / "notes.txt", dir / "Folder.uproject", dir / "Missing.uproject"})
    EXPECT_EQ(unreal::check_import_target(refused.string()).error(), "Target project not found: " + refused.string());
}

}  // namespace
