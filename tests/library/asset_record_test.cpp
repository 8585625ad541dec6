/*
 * Checks how a details row of the asset table becomes JSON, and how three sizes become one
 * dimensions text. The row tests store unusual values in a real database, read them back through
 * detail_row and encode the result, so SQLite's loose column types take part. Some columns refuse
 * a value of the wrong kind and fail the row, while others fall back to zero, false or null. The
 * dimensions test calls the formatter directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "library/asset_loader.hpp"
#include "library/asset_record.hpp"
#include "library_fixture.hpp"
#include "util/record.hpp"

using namespace orlix;
using namespace orlix::library;

namespace {

// Runs the details query for one asset and maps the row. A failed query and a failed mapping both
// come back as the error, so callers see one result for the whole path.
std::expected<AssetRecord, std::string> detail_row(test::AssetLibrary& lib, std::int64_t id) {
  auto st = db::sql::first_row(
      lib.conn(), std::string(kDetailColumns) + " FROM assets a JOIN projects p ON a.project_id = p.id WHERE a.id = ?",
      id);
  if (!st) return std::unexpected(st.error());
  return map_detail_row(*st);
}

}  // namespace

TEST(AssetRecord, AllNullRowWritesEveryKeyInOrder) {
  test::AssetLibrary lib;
  const auto p = lib.project("P");
  sample::exec(lib.conn(), "UPDATE projects SET engine_version = NULL");
  const auto id = lib.asset(p, "Bare");
  // The columns that may be empty are set to NULL after the insert, so values the fixture filled
  // in cannot hide a missing default.
  lib.set(id, "asset_class = NULL, top_level_folder = NULL, file_size_kb = NULL, uses_plugin_content = NULL, "
              "preview_path = NULL, size_bytes = NULL, total_size_bytes = NULL, poly_count = NULL, mtime = NULL, "
              "rating = NULL, preview_count = NULL");
  auto r = detail_row(lib, id);
  ASSERT_TRUE(r) << r.error();
  const Json j = encode(*r);
  // The comparison is by position, so a key that is missing, added or moved fails the test.
  const std::vector<std::string> keys = {"id",
                                         "name",
                                         "path",
                                         "assetType",
                                         "assetClass",
                                         "topLevelFolder",
                                         "fileSizeKb",
                                         "previewPath",
                                         "previewCount",
                                         "tags",
                                         "collections",
                                         "projectId",
                                         "projectName",
                                         "sizeBytes",
                                         "totalSizeBytes",
                                         "polyCount",
                                         "mtime",
                                         "rating",
                                         "createdAt",
                                         "isFavorite",
                                         "folderStructure",
                                         "usesPluginContent",
                                         "dimensions",
                                         "description",
                                         "projectEngineVersion",
                                         "projectPath",
                                         "assetGroup",
                                         "approxSizeX",
                                         "approxSizeY",
                                         "approxSizeZ",
                                         "dependencyPathsJson",
                                         "dependencySizesJson",
                                         "pluginDependenciesJson",
                                         "typeDataJson"};
  std::vector<std::string> got;
  for (auto it = j.begin(); it != j.end(); ++it) got.push_back(it.key());
  EXPECT_EQ(got, keys);
  // NULL does not map the same way everywhere: counts and sizes become 0, flags become false,
  // texts stay null, and the tags become an empty array.
  EXPECT_EQ(j["previewCount"], 0);
  EXPECT_EQ(j["isFavorite"], false);
  EXPECT_EQ(j["usesPluginContent"], false);
  EXPECT_EQ(j["sizeBytes"], 0);
  EXPECT_TRUE(j["previewPath"].is_null());
  EXPECT_TRUE(j["dimensions"].is_null());
  EXPECT_TRUE(j["projectEngineVersion"].is_null());
  EXPECT_EQ(j["tags"], Json::array());
}

TEST(AssetRecord, ColumnRulesOfTheDetailsRow) {
  struct Case {
    const char* assignment;
    bool ok;
    const char* key;  // checked on success
    Json expected;
  };
  // preview_count is strict: text, a fraction, or 3000000000, which is above the 32-bit limit of
  // 2147483647, fails the row. size_bytes and poly_count turn a wrong type into 0. For
  // uses_plugin_content, -1 is true as a non-zero value, but 5000000000 is false; cutting it to 32
  // bits would leave 705032704 and give true. A blob is null in preview_path yet an error in
  // asset_class. The bytes c3 28 are not valid UTF-8, since 28 cannot continue the sequence c3
  // opens.
  const Case cases[] = {
      {"preview_count = 'three'", false, "", nullptr},
      {"preview_count = 3000000000", false, "", nullptr},
      {"preview_count = 2.5", false, "", nullptr},
      {"preview_count = 7", true, "previewCount", 7},
      {"size_bytes = 'big'", true, "sizeBytes", 0},
      {"poly_count = 1.5", true, "polyCount", 0},
      {"uses_plugin_content = 5000000000", true, "usesPluginContent", false},
      {"uses_plugin_content = -1", true, "usesPluginContent", true},
      {"preview_path = x'2f61'", true, "previewPath", nullptr},
      {"folder_structure = x'ff'", true, "folderStructure", nullptr},
      {"asset_class = x'41'", false, "", nullptr},
      {"description = CAST(x'c328' AS TEXT)", false, "", nullptr},
      {"approx_size_x = 100", true, "approxSizeX", 100.0},
      {"approx_size_x = 9e999", true, "approxSizeX", nullptr},
      {"approx_size_y = 'wide'", false, "", nullptr},
      {"preview_path = ''", true, "previewPath", ""},
  };
  for (const auto& c : cases) {
    // A new library for each case keeps one bad assignment from reaching the next.
    test::AssetLibrary lib;
    const auto id = lib.asset(lib.project("P"), "A");
    lib.set(id, c.assignment);
    auto r = detail_row(lib, id);
    ASSERT_EQ(bool(r), c.ok) << c.assignment;
    // As the page receives it: a value that is not finite is written as null.
    if (r) {
      EXPECT_EQ(Json::parse(encode(*r).dump())[c.key], c.expected) << c.assignment;
    }
  }
}

TEST(AssetRecord, DimensionsRoundHalfToEven) {
  struct Case {
    std::optional<double> x, y, z;
    std::optional<std::string> text;
  };
  // Halves go to the even neighbour: 7.5 gives 8, 3.5 gives 4, but 2.5 gives 2. A missing axis
  // prints as 0 when another is positive, so 10, none, 2.5 reads 10x0x2. With no axis above zero
  // there is no text at all, as for -5, 0, none; beside positive axes a negative one is kept, so
  // -2.4 prints -2. The value 1e20 does not fit a 64-bit integer, so its digits must not come from
  // such a conversion.
  const Case cases[] = {
      {120.4, 80.6, std::nullopt, "120x81x0"},
      {0, 0, 7.5, "0x0x8"},
      {10, std::nullopt, 2.5, "10x0x2"},
      {3.5, 1, 1, "4x1x1"},
      {0, 0, 0, std::nullopt},
      {-5, 0, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {1e20, 1, -2.4, "100000000000000000000x1x-2"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_dimensions(c.x, c.y, c.z), c.text) << c.text.value_or("none");
}
