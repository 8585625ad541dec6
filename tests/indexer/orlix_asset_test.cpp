/*
 * Checks how an exporter's JSON record is read from disk: which bytes are accepted, which error
 * text a refusal gives, and what the accepted members become. Each text goes through a real file
 * and read_exporter_json, so opening, decoding and parsing are tested as one path. The fixture's
 * read() reduces the result to "ok" or the error, for the table of rules, while record() hands
 * back the parsed asset for tests that look at its members. Files that are not plain records, such
 * as folders, a FIFO or a device, are tested apart, since they must be refused without waiting.
 */
#include "indexer/orlix_asset.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "indexer_fixture.hpp"
#include "temp_env.hpp"

namespace orlix {
namespace {

namespace fs = std::filesystem;
using indexer::OrlixAsset;

class MetadataFile : public ::testing::Test {
 protected:
  // Writes the bytes to a real file and reads it back; "ok" or the error text.
  std::string read(const std::string& bytes) {
    // The counter gives each call a file of its own within the test, and read() and record() share
    // it.
    const fs::path p = dir / ("r" + std::to_string(n++) + ".json");
    test::write_file(p, bytes);
    auto r = indexer::read_exporter_json(p.string());
    return r ? "ok" : r.error();
  }
  // A refused text marks the test as failed but does not stop it: the caller gets a default
  // OrlixAsset and its own checks still run.
  OrlixAsset record(const std::string& bytes) {
    const fs::path p = dir / ("v" + std::to_string(n++) + ".json");
    test::write_file(p, bytes);
    auto r = indexer::read_exporter_json(p.string());
    EXPECT_TRUE(r.has_value()) << r.error() << " in " << bytes;
    return r.value_or(OrlixAsset{});
  }
  test::TempDir dir;
  int n = 0;
};

// Extra members are added to a record that already has its name, path, type and tags, so a case
// can show one member's effect alone, or repeat "Name" to get a duplicate.
std::string minimal(const std::string& extra = "") { return test::record("Chair", "/Game/Chair", extra); }

// Writes the little-endian mark and then a zero after each byte, which is right for ASCII only:
// "A" becomes 41 00. The mark and the first character fill four bytes, so a surrogate inserted at
// offset 4 is code unit 1, counting from 0, as the expected error says.
std::string utf16le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// nested_stats(2) gives "[[]]". Together with the record itself, 126 arrays make 127 levels, which
// is accepted; 127 arrays make a 128th level, which is refused.
std::string nested_stats(int containers) { return std::string(containers, '[') + std::string(containers, ']'); }

struct Case {
  std::string bytes;
  std::string expected;  // "ok" or the start of the error
};

TEST_F(MetadataFile, AcceptsAndRefusesByTheRecordRules) {
  // Just the first three values and the sixth are not null. The cases below cut this text at its
  // commas: dropping everything from the last comma leaves 16 values, and dropping the text before
  // the first comma lets null take the place of the name.
  const std::string members17 =
      R"("Chair", "/Game/Chair", "StaticMesh", null, null, 3, null, null, null, null, null, null, null, null, null, null, null)";
  // The kilobyte limits follow from the multiplication by 1024: 9007199254740991 is 2^53 - 1 and
  // gives 2^63 - 1024 bytes, which fits, while 2^53 gives 2^63, one more than the largest signed
  // value. On the negative side -2^53 gives exactly -2^63, the smallest value, so it is accepted
  // and the next one down is not.
  const Case cases[] = {
      {minimal(), "ok"},
      {R"({"Name": "Chair", "Path": "/Game/Chair", "AssetType": "StaticMesh"})",
       "Failed to parse JSON: missing field `tags` at line 1 column"},
      {R"({"Path": "/Game/Chair", "AssetType": "StaticMesh", "tags": null})",
       "Failed to parse JSON: missing field `Name`"},
      // Integers: no fraction, no exponent, within the signed 64-bit range.
      {minimal(R"("FileSizeKB": -3)"), "ok"},
      // ...and their bytes (kilobytes times 1024) within it too.
      {minimal(R"("FileSizeKB": 9007199254740991)"), "ok"},
      {minimal(R"("FileSizeKB": -9007199254740992)"), "ok"},
      {minimal(R"("FileSizeKB": 9007199254740992)"),
       "Failed to parse JSON: integer out of range: kilobytes whose bytes do not fit i64 at line 1 column"},
      {minimal(R"("FileSizeKB": 9223372036854775807)"), "Failed to parse JSON: integer out of range: kilobytes"},
      {minimal(R"("FileSizeKB": -9007199254740993)"), "Failed to parse JSON: integer out of range: kilobytes"},
      {minimal(R"("TotalContentSizeKB": 9223372036854774784)"),
       "Failed to parse JSON: integer out of range: kilobytes"},
      {minimal(R"("FileSizeKB": 12.0)"), "Failed to parse JSON: invalid type: floating point, expected i64"},
      {minimal(R"("FileSizeKB": 1e3)"), "Failed to parse JSON: invalid type: floating point, expected i64"},
      {minimal(R"("FileSizeKB": 9223372036854775808)"), "Failed to parse JSON: integer out of range, expected i64"},
      {minimal(R"("FileSizeKB": "12")"), "Failed to parse JSON: invalid type: string, expected i64"},
      {minimal(R"("TotalContentSizeKB": 1e400)"), "Failed to parse JSON: number out of range"},
      {minimal(R"("Stats": {"Triangles": -1e400})"), "Failed to parse JSON: number out of range"},
      // Kinds are never converted.
      {R"({"Name": null, "Path": "/Game/Chair", "AssetType": "StaticMesh", "tags": null})",
       "Failed to parse JSON: invalid type: null, expected a string at line 1 column 10"},
      {R"({"Name": 5, "Path": "/Game/Chair", "AssetType": "StaticMesh", "tags": null})",
       "Failed to parse JSON: invalid type: number, expected a string"},
      {minimal(R"("AssetClass": null, "Group": null, "UsesPluginContent": null)"), "ok"},
      {minimal(R"("AssetClass": 5)"), "Failed to parse JSON: invalid type: number, expected a string"},
      {minimal(R"("UsesPluginContent": 1)"), "Failed to parse JSON: invalid type: number, expected a boolean"},
      // Keys: each once; unknown ones of any kind are passed over.
      {minimal(R"("Name": "Again")"), "Failed to parse JSON: duplicate field `Name`"},
      {minimal(R"("Extra": {"a": [1, {"b": null}]}, "More": [])"), "ok"},
      {minimal(R"("Extra": 1, "Extra": 2)"), "Failed to parse JSON: duplicate field `Extra`"},
      {minimal(R"("Stats": {"Triangles": 1, "Triangles": 2})"), "Failed to parse JSON: duplicate key `Triangles`"},
      {R"({"Name": "C", "Path": "/G/C", "AssetType": "T", "tags": {"auto": ["a"], "auto": ["b"]}})",
       "Failed to parse JSON: duplicate key `auto`"},
      // DependencySizesKB: numbers only; a repeated name keeps its later value.
      {minimal(R"("DependencySizesKB": {"/Game/A": 1, "/Game/A": 2.5})"), "ok"},
      {minimal(R"("DependencySizesKB": {"/Game/A": null})"), "Failed to parse JSON: invalid type: null, expected f64"},
      {minimal(R"("DependencySizesKB": {"/Game/A": "1"})"), "Failed to parse JSON: invalid type: string, expected f64"},
      {minimal(R"("DependencySizesKB": null)"), "ok"},
      {minimal(R"("PluginDependencies": [])"), "ok"},
      {minimal(R"("PluginDependencies": ["Water", 1])"),
       "Failed to parse JSON: invalid type: number, expected a string"},
      {minimal(R"("APPROX_SIZE": [1, 2, null])"), "ok"},
      {minimal(R"("APPROX_SIZE": [1, 2])"), "Failed to parse JSON: invalid length 2, expected struct ApproxSize"},
      {minimal(R"("APPROX_SIZE": [1, 2, 3, 4])"), "Failed to parse JSON: trailing elements"},
      {minimal(R"("APPROX_SIZE": {"X": 1, "W": [1], "Z": null})"), "ok"},
      {minimal(R"("APPROX_SIZE": {"X": 1, "X": 2})"), "Failed to parse JSON: duplicate field `X`"},
      // The array form: exactly 17 values in member order.
      {"[" + members17 + "]", "ok"},
      {"[" + members17.substr(0, members17.rfind(',')) + "]",
       "Failed to parse JSON: invalid length 16, expected struct OrlixAsset"},
      {"[" + members17 + ", null]", "Failed to parse JSON: trailing elements, expected struct OrlixAsset"},
      {"[null," + members17.substr(members17.find(',') + 1) + "]",
       "Failed to parse JSON: invalid type: null, expected a string"},
      {"\"text\"", "Failed to parse JSON: invalid type: string, expected struct OrlixAsset"},
      // After the value: white space only.
      {minimal() + " \r\n\t", "ok"},
      {minimal() + " x", "Failed to parse JSON: trailing characters"},
      {minimal() + minimal(), "Failed to parse JSON: trailing characters"},
      {"", "Failed to parse JSON: EOF while parsing a value at line 1 column 1"},
      {std::string("\0", 1) + minimal(), "Failed to parse JSON: expected value at line 1 column 1"},
      {minimal().substr(0, 30), "Failed to parse JSON: EOF while parsing a string"},
      // Decodings.
      {utf16le(minimal()), "ok"},
      {utf16le(minimal()) + "x", "ok"},  // the odd last byte is ignored
      {utf16le(minimal()).substr(0, 4) + std::string("\x00\xD8", 2) + utf16le(minimal()).substr(4),
       "Failed to decode UTF-16: invalid utf-16: lone surrogate found at code unit 1"},
      {"\xFE\xFF" + minimal(), "Failed to decode UTF-8: invalid utf-8 sequence at byte 0"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF" + minimal(), "ok"},
      {"\xFF\xFE\xFF\xFE\xFF\xFE" + utf16le(minimal()).substr(2), "ok"},  // marks after the decoding too
      {minimal("\"Group\": \"\xC3\""), "Failed to decode UTF-8: invalid utf-8 sequence at byte 92"},
      {minimal(R"("Group": "a\u0000b\ud83d\ude00")"), "ok"},
      {minimal(R"("Group": "\udc00")"), "Failed to parse JSON: lone trailing surrogate in hex escape"},
      // Nesting: the record is level 1, so Stats may hold 125 more containers inside its own.
      {minimal(R"("Stats": )" + nested_stats(126)), "ok"},
      {minimal(R"("Stats": )" + nested_stats(127)), "Failed to parse JSON: recursion limit exceeded"},
      {minimal(R"("Stats": )" + std::string(100'000, '[')), "Failed to parse JSON: recursion limit exceeded"},
      {std::string(100'000, '{'), "Failed to parse JSON: key must be a string"},
  };
  for (const auto& c : cases) {
    const std::string got = read(c.bytes);
    // Comparing only the start lets a case leave out the rest of a message, such as the column.
    // The bytes shown are cut to 200 because two cases hold 100,000 brackets.
    EXPECT_TRUE(got.starts_with(c.expected)) << "bytes: " << c.bytes.substr(0, 200) << "\n got: " << got;
  }
}

TEST_F(MetadataFile, FilesThatAreNoRecordsAreRefusedWithoutBlocking) {
  EXPECT_EQ(indexer::read_exporter_json((dir / "missing.json").string()).error(),
            "Failed to open file: No such file or directory");
  // A folder may carry a .json name too, so the name alone does not make something a record.
  fs::create_directories(dir / "Props.json");
  EXPECT_EQ(indexer::read_exporter_json((dir / "Props.json").string()).error(), "Failed to open file: Is a directory");
  // A FIFO with no writer would block a plain open or read for ever.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0644), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(indexer::read_exporter_json((dir / "fifo.json").string()).error(),
            "Failed to open file: not a regular file");
  // Refusing a FIFO needs no waiting, so five seconds is a wide margin even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The device yields bytes without end, so it has to be turned away by its type, not by reading
  // to the end.
  EXPECT_EQ(indexer::read_exporter_json("/dev/zero").error(), "Failed to open file: not a regular file");
  // A sparse file of a terabyte is refused before anything is reserved for it.
  test::write_file(dir / "huge.json", "{");
  // The cast matters: shifting a plain int by 40 would be undefined. The resize extends the file
  // with a hole instead of written data.
  fs::resize_file(dir / "huge.json", std::uintmax_t{1} << 40);
  EXPECT_TRUE(indexer::read_exporter_json((dir / "huge.json").string())
                  .error()
                  .starts_with("Failed to read file: file too large"));
  // A link to a record reads as the record.
  test::write_file(dir / "real.json", minimal());
  // The regular-file rule looks at what the link points to, not at the link itself.
  fs::create_symlink(dir / "real.json", dir / "link.json");
  EXPECT_EQ(indexer::read_exporter_json((dir / "link.json").string())->name, "Chair");
}

TEST_F(MetadataFile, TagsArriveInEitherFormAndNeverRefuseTheFile) {
  using Lists = std::optional<std::vector<std::string>>;
  // Puts the value in place of the first "null" in the record, which is that of its tags. record()
  // is called twice with the same arguments, so a position found in one text holds for the other.
  auto tags_of = [&](const std::string& value) {
    return record(test::record("C", "/G/C").replace(test::record("C", "/G/C").find("null"), 4, value)).tags;
  };
  auto t = tags_of(R"(["wood", 5, "chair"])");
  ASSERT_TRUE(t);
  // A plain array counts as automatic tags; the 5 is dropped and the strings keep their order.
  EXPECT_EQ(t->auto_tags, (Lists{{"wood", "chair"}}));
  EXPECT_EQ(t->ai, std::nullopt);
  t = tags_of(R"({"auto": [], "custom": ["hero", 1], "other": ["x"]})");
  ASSERT_TRUE(t);
  // An empty list under "auto" stays an empty list, distinct from the missing "ai", which is
  // nullopt. The vector is spelled out to make that difference plain.
  EXPECT_EQ(t->auto_tags, (Lists{std::vector<std::string>{}}));
  EXPECT_EQ(t->custom, (Lists{{"hero"}}));
  EXPECT_EQ(t->ai, std::nullopt);
  // A string where a list belongs yields no list for that key, yet the tags object itself is still
  // there.
  t = tags_of(R"({"ai": "robot"})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ai, std::nullopt);
  EXPECT_EQ(t->auto_tags, std::nullopt);
  // Without an object, tags exist only if at least one string is left: "[5, null]" loses both
  // elements and ends like "[]", with no tags at all.
  for (const char* none : {"[5, null]", "[]", "\"wood\"", "7", "true", "null"})
    EXPECT_EQ(tags_of(none).has_value(), false) << none;
}

TEST_F(MetadataFile, MembersBecomeColumnTexts) {
  const OrlixAsset r = record(
      minimal(R"("Stats": {"Vertices": 8, "Triangles": 12, "Ratio": 1.50, "Big": 1E2, "Name": "Stuhl ü"},)"
              R"( "ContentDependencies": ["/Game/A", "/Game/Б"],)"
              R"( "DependencySizesKB": {"/Game/A": 12, "/Game/B": 0.5, "/Game/A": 7},)"
              R"( "PluginDependencies": ["Water", "Foliage"], "APPROX_SIZE": {"X": 100, "Z": 20})"));
  // Members keep their order and whole numbers stay whole, while numbers written with a fraction
  // or an exponent come out as floating point: 1.50 becomes 1.5 and 1E2 becomes 100.0.
  EXPECT_EQ(indexer::json_text(r.stats), R"({"Vertices":8,"Triangles":12,"Ratio":1.5,"Big":100.0,"Name":"Stuhl ü"})");
  EXPECT_EQ(indexer::json_text(r.content_dependencies), R"(["/Game/A","/Game/Б"])");
  // The repeated "/Game/A" keeps its first place but takes the later value, 7 instead of 12. Sizes
  // are floating point, so it is written as 7.0.
  EXPECT_EQ(indexer::dependency_sizes_to_json(r), R"({"/Game/A":7.0,"/Game/B":0.5})");
  EXPECT_EQ(indexer::plugin_dependencies_to_json(r), R"(["Water","Foliage"])");
  ASSERT_TRUE(r.approx_size);
  EXPECT_EQ(r.approx_size->x, 100.0);
  // A side left out of the object stays empty instead of becoming zero.
  EXPECT_EQ(r.approx_size->y, std::nullopt);
  EXPECT_EQ(r.approx_size->z, 20.0);

  const OrlixAsset bare = record(minimal(R"("PluginDependencies": [], "Stats": null)"));
  EXPECT_EQ(indexer::json_text(bare.stats), std::nullopt);
  // Empty members differ here: dependency sizes that are not given still produce "{}", while null
  // stats and an empty plugin list produce no text.
  EXPECT_EQ(indexer::dependency_sizes_to_json(bare), "{}");
  EXPECT_EQ(indexer::plugin_dependencies_to_json(bare), std::nullopt);

  // The array form reads like the object form.
  const OrlixAsset a = record(
      R"(["Chair", "/Game/Chair", "StaticMesh", "SM", "Props", 3, {"Triangles": 4}, 9, true, ["wood"], null, )"
      R"("Src/Chair.fbx", "Furniture", "Props/Chairs", {"x": 1}, ["Water"], [1, 2, 3]])");
  // Values are matched by place alone: the fourth is the class, the sixth the file size and the
  // eighth the total size. A member moved in the reader's order would therefore show up here as a
  // wrong value.
  EXPECT_EQ(a.asset_class, "SM");
  EXPECT_EQ(a.file_size_kb, 3);
  EXPECT_EQ(a.total_content_size_kb, 9);
  EXPECT_EQ(a.uses_plugin_content, true);
  EXPECT_EQ(a.folder_structure, "Props/Chairs");
  EXPECT_EQ(a.source_file, "Src/Chair.fbx");
  // The nested size may be an array as well, read as x, y, z, so its third value is z.
  EXPECT_EQ(a.approx_size->z, 3.0);
  EXPECT_EQ(a.tags->auto_tags->front(), "wood");
}

}  // namespace
}  // namespace orlix
