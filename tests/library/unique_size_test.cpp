/*
 * Checks how library asset paths become content keys and how a set of assets is summed without
 * counting a content package twice. The sum takes any query that yields source path, own size and
 * dependency JSON in that column order, with its parameters beside it. Table-driven cases write
 * rows into a library, select them by id and compare the total, and a last test covers queries
 * that fail and parameters that bind. Row order matters, since the first size met for a key is the
 * one that counts.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "library/asset_loader_sizes.hpp"
#include "library_fixture.hpp"

using namespace orlix;
using namespace orlix::library;

namespace {

// Rows in id order, so that "the first size met" is decided by the table.
constexpr std::string_view kOrderedSelection =
    "SELECT source_rel_path, size_bytes, dependency_sizes_json FROM assets WHERE id IN (SELECT value FROM "
    "json_each(?)) ORDER BY id";

struct Row {
  // Empty writes SQL NULL: the row then has no key of its own and its size is left out, whatever
  // it holds.
  std::optional<std::string> source;
  std::string size;  // an SQL literal: the storage class matters
  // Also an SQL literal, quotes included, so that a case can store a blob instead of text; empty
  // writes NULL.
  std::optional<std::string> dependencies;
};

struct Case {
  const char* what;
  // Inserted in this order, which decides whose size is met first when two rows share a key.
  std::vector<Row> rows;
  // Own sizes are in bytes but dependency sizes in units of 1024: 1536 + 2048 + 100 * 1024 =
  // 105984.
  std::uint64_t bytes;
};

// Builds the JSON array that json_each unpacks: {3, 7} gives "[3,7]" and no ids give "[]". The
// comma test works because the text is longer than the bracket once one id is in.
std::string ids_text(const std::vector<std::int64_t>& ids) {
  std::string text = "[";
  for (auto id : ids) text += (text.size() > 1 ? "," : "") + std::to_string(id);
  return text + "]";
}

}  // namespace

// Only the last extension goes, so b.c.uasset keeps b.c, while a name that merely starts with a
// dot stays whole.
TEST(ContentKey, FolderAndStemBelowGameWithEitherSeparatorAndEitherSourceForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"Props/Chairs/SM_Chair.uasset", "/Game/Props/Chairs/SM_Chair"},
      {"Props\\Chairs\\SM_Chair.uasset", "/Game/Props/Chairs/SM_Chair"},
      {"Content/Props/Chairs/SM_Chair.uasset", "/Game/Props/Chairs/SM_Chair"},
      {"Content\\Props\\Chairs\\SM_Chair.uasset", "/Game/Props/Chairs/SM_Chair"},
      {"SM_Rock.uasset", "/Game/SM_Rock"},
      {"Content/SM_Rock.uasset", "/Game/SM_Rock"},
      {"./SM_Rock.uasset", "/Game/SM_Rock"},
      {"a/b.c.uasset", "/Game/a/b.c"},
      {"a/.hidden", "/Game/a/.hidden"},
      {"a/noext", "/Game/a/noext"},
      {"ContentX/SM.uasset", "/Game/ContentX/SM"},  // only the whole folder name is dropped
      {"content/SM.uasset", "/Game/content/SM"},    // keys are case-sensitive, so is the prefix
      {"", "/Game/"},
      {"a/..", "/Game/a/"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(content_key_of(path), key) << path;
}

TEST(UniqueSize, CountsEachContentPackageOnceWithTheFirstSizeMet) {
  // In the fractions case each dependency is 0.0005 * 1024 = 0.512 bytes: truncated one by one
  // they would give 0, but summed first they give 1.024 and so 1.
  const Case cases[] = {
      {"two own sizes", {{"A/SM_A.uasset", "1536", {}}, {"A/SM_B.uasset", "2048", "'{}'"}}, 3584},
      {"a shared 100 KB dependency once",
       {{"A/SM_A.uasset", "1536", R"('{"/Game/Shared/T":100}')"},
        {"A/SM_B.uasset", "2048", R"('{"/Game/Shared/T":100.0}')"}},
       3584 + 102400},
      {"an own key met first wins over the later dependency",
       {{"A/SM_A.uasset", "1024", {}}, {"B/SM_B.uasset", "0", R"('{"/Game/A/SM_A":5}')"}},
       1024},
      {"a dependency met first wins over the later own key",
       {{"B/SM_B.uasset", "0", R"('{"/Game/A/SM_A":5}')"}, {"A/SM_A.uasset", "1024", {}}},
       5 * 1024},
      {"the same source path in two projects once",
       {{"A/SM_A.uasset", "1024", {}}, {"A/SM_A.uasset", "4096", {}}},
       1024},
      {"both source forms name one package",
       {{"Content/A/SM_A.uasset", "1024", {}}, {"A\\SM_A.uasset", "4096", {}}},
       1024},
      {"NULL source: only the dependencies", {{{}, "999999", R"('{"/Game/D":2}')"}}, 2048},
      {"one non-number member drops the whole object, own size kept",
       {{"A/SM_A.uasset", "1024", R"('{"/Game/D":2,"/Game/E":"3"}')"}},
       1024},
      {"a repeated member counts with its last value", {{{}, "0", R"('{"/Game/D":1,"/Game/D":3}')"}}, 3072},
      {"not an object, or text after it", {{{}, "0", "'[1,2]'"}, {{}, "0", R"('{"/Game/D":1} x')"}}, 0},
      {"trailing blanks are fine", {{{}, "0", "'{\"/Game/D\":1}  \n'"}}, 1024},
      {"malformed and invalid UTF-8", {{{}, "0", "'{\"/Game/D\":'"}, {{}, "0", "CAST(X'7B22FF223A317D' AS TEXT)"}}, 0},
      {"dependencies that are no text count as none", {{{}, "0", "X'7B2244223A317D'"}}, 0},
      {"an own size that is no integer counts 0",
       {{"A/a.uasset", "'big'", {}}, {"A/b.uasset", "2048.5", {}}, {"A/c.uasset", "NULL", {}}},
       0},
      {"fractions of a kilobyte truncate once, on the total",
       {{{}, "0", R"('{"/Game/D":0.0005,"/Game/E":0.0005}')"}},
       1},
      {"a negative total is 0", {{"A/a.uasset", "-5000", {}}}, 0},
      {"an overflowing total saturates",
       {{{}, "0", R"('{"/Game/D":1e300}')"}},
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::AssetLibrary lib;
    const auto p = lib.project("P");
    std::vector<std::int64_t> ids;
    for (const auto& row : c.rows) {
      const auto id = lib.asset(p, "a");
      // Size and dependencies go into the statement as written, while the source is quoted here
      // without escaping, so a case's path must not contain a single quote.
      lib.set(id, "size_bytes = " + row.size +
                      ", source_rel_path = " + (row.source ? "'" + *row.source + "'" : std::string("NULL")) +
                      ", dependency_sizes_json = " + row.dependencies.value_or("NULL"));
      ids.push_back(id);
    }
    auto bytes = calculate_unique_size(lib.conn(), kOrderedSelection, {ids_text(ids)});
    // Must stop the test on an error, because the next line reads the value.
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, c.bytes);
  }
}

TEST(UniqueSize, AnswersTheDatabaseTextForABadQueryOrSourceColumn) {
  test::AssetLibrary lib;
  const auto p = lib.project("P");
  const auto a = lib.asset(p, "a");
  lib.set(a, "size_bytes = 10, source_rel_path = 'A/a.uasset'");

  auto bad_sql = calculate_unique_size(lib.conn(), "SELECT nope FROM assets", {});
  ASSERT_FALSE(bad_sql);
  EXPECT_EQ(bad_sql.error(), "no such column: nope");

  // A source path that is neither text nor NULL ends the call, whatever rows came before.
  auto bad_source = calculate_unique_size(
      lib.conn(), "SELECT source_rel_path, 1, NULL FROM assets UNION ALL SELECT 42, 1, NULL", {});
  ASSERT_FALSE(bad_source);
  // Only this part of the message is pinned, unlike the exact texts compared elsewhere in this
  // test.
  EXPECT_NE(bad_source.error().find("Invalid column type Integer at index 0"), std::string::npos) << bad_source.error();

  // Parameters bind by position, text and integers alike.
  auto bound = calculate_unique_size(
      lib.conn(), "SELECT source_rel_path, size_bytes, NULL FROM assets WHERE id = ? AND source_rel_path = ?",
      {SqlValue(a), SqlValue(std::string("A/a.uasset"))});
  ASSERT_TRUE(bound) << bound.error();
  // Both parameters must match the row to reach its 10 bytes.
  EXPECT_EQ(*bound, 10u);

  // A step that fails midway answers its text, not a partial sum.
  auto failing = calculate_unique_size(lib.conn(), "SELECT 'x', 1, NULL UNION ALL SELECT 'y', 1, json('not json')", {});
  // The first row alone would have added 1 byte.
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error(), "malformed JSON");
}
