/*
 * Generates sample export trees from a seed and checks them at three levels: the files on disk,
 * the single records as the exporter reader takes them, and a full indexing pass over one project.
 * busy_spec supplies the settings for the tree tests and differs between calls by its seed alone.
 * The generator's own report of malformed records and distinct assets is the yardstick for the
 * reader and the indexer.
 */
#include "sample_exports.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "indexer/orlix_asset.hpp"
#include "indexer_fixture.hpp"
#include "temp_env.hpp"

namespace orlix {
namespace {

namespace fs = std::filesystem;

// Exports that use every knob often.
sample::ExportSpec busy_spec(std::uint64_t seed) {
  sample::ExportSpec spec;
  spec.seed = seed;
  spec.projects = 2;
  spec.assets = 150;
  spec.utf16 = 0.2;
  spec.bom = 0.2;
  spec.malformed = 0.15;
  spec.path_variants = 0.1;
  spec.no_main_preview = 0.2;
  spec.source_files = 0.5;
  return spec;
}

// Every file below the root: relative path -> modification time in ms and bytes.
std::map<std::string, std::pair<std::int64_t, std::string>> tree(const fs::path& root) {
  // Keyed by path relative to the root, so trees in different temporary folders can compare equal,
  // and sorted, so the order of directory iteration has no effect.
  std::map<std::string, std::pair<std::int64_t, std::string>> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    // Whole seconds and nanoseconds are joined into milliseconds: 2 s and 345,678,901 ns give
    // 2345.
    files[fs::relative(e.path(), root).string()] = {st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1'000'000,
                                                    test::read_file(e.path())};
  }
  return files;
}

// Seed 7 twice must match in paths, times and bytes; seed 8 must differ, which shows that the seed
// really reaches the output.
TEST(SampleExports, OneSeedGivesOneTree) {
  test::TempDir a, b, c;
  sample::generate_exports(a.path(), busy_spec(7));
  sample::generate_exports(b.path(), busy_spec(7));
  sample::generate_exports(c.path(), busy_spec(8));
  const auto first = tree(a.path());
  EXPECT_GT(first.size(), 600u);
  EXPECT_TRUE(first == tree(b.path()));
  EXPECT_FALSE(first == tree(c.path()));
  EXPECT_FALSE(fs::exists(a.path() / "Sample1" / "OrlixLinkData" / "orlix_id.json.tmp"));
}

TEST(SampleExports, EveryRecordReadsUnlessBrokenOnPurpose) {
  test::TempDir root;
  std::size_t records = 0, broken = 0;
  for (const auto& project : sample::generate_exports(root.path(), busy_spec(11))) {
    const std::set<fs::path> malformed(project.malformed.begin(), project.malformed.end());
    for (const auto& file : project.records) {
      auto r = indexer::read_exporter_json(file.string());
      // Checked both ways: a sound record that fails to read is an error, and so is a malformed
      // one that reads.
      EXPECT_EQ(r.has_value(), !malformed.contains(file)) << file << ": " << (r ? "read" : r.error());
    }
    records += project.records.size();
    broken += malformed.size();
    EXPECT_TRUE(fs::exists(project.link_data / "orlix_id.json"));
  }
  // Two projects of 150 assets give 300 records. A malformed share of 0.15 would be about 45 of
  // them, so the bound of 20 leaves room for chance.
  EXPECT_EQ(records, 300u);
  EXPECT_GT(broken, 20u);
}

TEST(SampleExports, PicturesAreOfTheirKind) {
  // The tga start needs its explicit length: built from a plain literal, the string would end at
  // the first zero byte, and an empty start matches any picture.
  const std::map<std::string, std::string> magic = {
      {"jpg", "\xFF\xD8\xFF"}, {"png", "\x89PNG"}, {"bmp", "BM"}, {"tga", std::string("\0\0\x02", 3)}};
  for (const auto& [kind, start] : magic) EXPECT_TRUE(sample::picture_bytes(kind, 3).starts_with(start)) << kind;
  const std::string webp = sample::picture_bytes("webp", 3);
  // Bytes 4 to 7 of a RIFF file hold its size, so they are skipped.
  EXPECT_EQ(webp.substr(0, 4) + webp.substr(8, 4), "RIFFWEBP");
  // 54 bytes of headers and 768 of pixels make 822. A row of 16 pixels takes 48 bytes, already a
  // multiple of 4, so BMP adds no padding.
  EXPECT_EQ(sample::picture_bytes("bmp", 1).size(), 54u + 16 * 16 * 3);
  EXPECT_EQ(sample::picture_bytes("tga", 1).size(), 18u + 16 * 16 * 3);
}

class GeneratedLibrary : public test::IndexerLibrary {};

TEST_F(GeneratedLibrary, APassIndexesEveryDistinctAssetOnce) {
  sample::ExportSpec spec = busy_spec(5);
  spec.projects = 1;
  const auto project = sample::generate_exports(dir.path(), spec).front();
  const auto first = pass_ok(project.uproject);
  EXPECT_EQ(first.inserted, project.distinct_assets);
  EXPECT_EQ(first.errors, std::vector<std::string>{});
  EXPECT_EQ(value("SELECT asset_count FROM projects"), fmt::format("i:{}", project.distinct_assets));
  EXPECT_GT(std::stoi(value("SELECT COUNT(*) FROM assets WHERE preview_path IS NOT NULL").substr(2)), 0);
  // Equal counts mean that no row with a source path has its metadata folder elsewhere; a NULL
  // folder fails the LIKE and would show up as a difference.
  EXPECT_EQ(
      value("SELECT COUNT(*) FROM assets WHERE source_rel_path IS NOT NULL AND meta_dir_rel LIKE 'OrlixLinkData/%'"),
      value("SELECT COUNT(*) FROM assets WHERE source_rel_path IS NOT NULL"));
  const auto second = pass_ok(project.uproject);
  EXPECT_EQ(test::counts(second), fmt::format("{}/0/0/0", project.distinct_assets));
}

}  // namespace
}  // namespace orlix
