// The preview square, the metadata folder of an asset, the listing of its pictures and the
// names of new ones, over real pictures, folders and a real library.
#include <sys/stat.h>
#include <vips/vips.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "library/asset_previews.hpp"
#include "library/picture_writer.hpp"
#include "library_fixture.hpp"
#include "temp_env.hpp"

namespace orlix::library {
namespace {

namespace fs = std::filesystem;

// A two-channel picture whose pixel at (x, y) holds x and y: a crop shows where it was taken.
Picture coordinates(int width, int height) {
  EXPECT_EQ(VIPS_INIT("preview-test"), 0);
  VipsImage* xyz = nullptr;
  EXPECT_EQ(vips_xyz(&xyz, width, height, nullptr), 0);
  return Picture(xyz);
}

// Reads the first two channels of one pixel. vips_getpoint allocates the array and leaves it to
// the caller, so both values are copied out before g_free.
std::pair<double, double> at(const Picture& p, int x, int y) {
  double* v = nullptr;
  int n = 0;
  EXPECT_EQ(vips_getpoint(p.get(), &v, &n, x, y, nullptr), 0);
  std::pair<double, double> out{v[0], v[1]};
  g_free(v);
  return out;
}

// The square's side is the shorter edge, and the rest of the longer edge is split in two, rounding
// down: 101 x 50 leaves 51 columns, so left is 25. A square over 2048 is then resampled to 2048,
// while a smaller one keeps its size.
TEST(PreviewSquare, CentredSquareNeverEnlargedAndResampledDownTo2048) {
  struct Case {
    int width, height;
    std::uint32_t side;  // of the answer
    double left, top;    // of the square in the source
    double source_side;  // of the square before resampling
  };
  const Case cases[] = {
      {3000, 2000, 2000, 500, 0, 2000},
      {5000, 3000, 2048, 1000, 0, 3000},
      {2048, 4096, 2048, 0, 1024, 2048},
      {2049, 2049, 2048, 0, 0, 2049},
      {101, 50, 50, 25, 0, 50},
      {50, 101, 50, 0, 25, 50},
      {1, 1, 1, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    Picture square = crop_preview_square(coordinates(c.width, c.height));
    ASSERT_EQ(square.width(), c.side);
    ASSERT_EQ(square.height(), c.side);
    EXPECT_EQ(square.bands(), 2u);  // the layout is kept
    // Untouched pixels still hold their source coordinates, so two opposite corners can be
    // compared exactly: for 3000 x 2000 they are (500, 0) and (2499, 1999).
    if (c.side == c.source_side) {
      EXPECT_EQ(at(square, 0, 0), std::make_pair(c.left, c.top));
      const int last = static_cast<int>(c.side) - 1;
      EXPECT_EQ(at(square, last, last), std::make_pair(c.left + last, c.top + last));
    } else {
      // The middle of the resampled square shows the middle of the source square.
      const auto [x, y] = at(square, 1024, 1024);
      // Pixel centres lie half a pixel in, hence + 0.5 before scaling and - 0.5 after. For 5000 x
      // 3000 the scale is about 1.4648, so pixel 1024 maps to 1500.2 within the square and x
      // should be near 2500.2.
      const double scale = c.source_side / 2048.0;
      EXPECT_NEAR(x, c.left + (1024 + 0.5) * scale - 0.5, 2.0);
      EXPECT_NEAR(y, c.top + (1024 + 0.5) * scale - 0.5, 2.0);
    }
  }
}

TEST(PreviewNames, StemIsOneSafeComponent) {
  struct Case {
    std::string name, stem;
  };
  // Separators, reserved characters and control bytes each turn into _, leading dots are dropped,
  // and a stem left empty becomes preview. The limit is 100 bytes, not letters. The explicit
  // length 12 keeps the zero byte and what follows it in the string.
  const Case cases[] = {
      {"SM_Chair", "SM_Chair"},
      {"../../x", "_.._x"},
      {"..", "preview"},
      {"", "preview"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {std::string("nul\0tab\tdel\x7f", 12), "nul_tab_del_"},
      {".hidden", "hidden"},
      {std::string(150, 'a'), std::string(100, 'a')},
      // 99 bytes, then a two-byte letter that would be cut in two at 100.
      {std::string(99, 'a').append("\xD0\x96"
                                   "z"),
       std::string(99, 'a')},
      {"Стілець", "Стілець"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_file_stem(c.name), c.stem) << c.name;
}

TEST(PreviewNames, VerbatimPrefixIsTakenOffAsText) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(\\?\UNC\server\share\a.jpg)", R"(\\server\share\a.jpg)"},
      {R"(\\?\D:\a.jpg)", R"(D:\a.jpg)"},
      {R"(\\?\unc\s\a.jpg)", R"(unc\s\a.jpg)"},
      {R"(D:\a.jpg)", R"(D:\a.jpg)"},
      {"/home/u/a.jpg", "/home/u/a.jpg"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_verbatim_prefix(in), out) << in;
}

class AssetFolders : public ::testing::Test {
 protected:
  test::AssetLibrary lib_;
};

TEST_F(AssetFolders, MetaDirComesFromTheProjectFolderAndMetaDirRel) {
  // The project folder is the parent of the .uproject path: a plain folder, the root, where no
  // second slash may appear, none for a bare file name, and one that ends at a backslash.
  const auto p = lib_.project("Proj", "/games/Proj/Proj.uproject");
  const auto at_root = lib_.project("Root", "/Root.uproject");
  const auto bare = lib_.project("Bare", "Bare.uproject");
  const auto windows = lib_.project("Win", R"(D:\Games\Proj\Proj.uproject)");
  const auto chair = lib_.asset(p, "Chair");
  lib_.set(chair, "meta_dir_rel = 'OrlixLinkData/Props/Chair'");
  const auto rooted = lib_.asset(at_root, "R");
  lib_.set(rooted, "meta_dir_rel = 'OrlixLinkData/R'");
  const auto nowhere = lib_.asset(bare, "B");
  lib_.set(nowhere, "meta_dir_rel = 'OrlixLinkData/B'");
  const auto win = lib_.asset(windows, "W");
  lib_.set(win, "meta_dir_rel = 'OrlixLinkData/Props/Chair'");
  // meta_dir_rel is left unset here and set to empty text below; the two get different errors.
  const auto null_rel = lib_.asset(p, "N");
  const auto empty_rel = lib_.asset(p, "E");
  lib_.set(empty_rel, "meta_dir_rel = ''");
  const auto orphan = lib_.asset(lib_.project("Gone"), "O");
  lib_.set(orphan, "meta_dir_rel = 'OrlixLinkData/O'");
  // Enforced foreign keys could refuse the delete or carry it on to the asset; with them off the
  // asset stays behind without its project.
  sample::exec(lib_.conn(), "PRAGMA foreign_keys = OFF");
  sample::exec(lib_.conn(), "DELETE FROM projects WHERE name = 'Gone'");

  struct Case {
    std::int64_t id;
    std::string expected;
    bool ok;
  };
  const Case cases[] = {
      {chair, "/games/Proj/OrlixLinkData/Props/Chair", true},
      {rooted, "/OrlixLinkData/R", true},
      {win, R"(D:\Games\Proj/OrlixLinkData/Props/Chair)", true},
      {nowhere, "Invalid project path: no parent directory", false},
      {null_rel, fmt::format("Asset {} has no meta_dir_rel. Please reindex the project.", null_rel), false},
      {empty_rel, fmt::format("Asset {} has empty meta_dir_rel. Please reindex the project.", empty_rel), false},
      {orphan, "Asset not found: Query returned no rows", false},
      {999999, "Asset not found: Query returned no rows", false},
  };
  for (const auto& c : cases) {
    auto dir = resolve_asset_meta_dir(lib_.conn(), c.id);
    ASSERT_EQ(dir.has_value(), c.ok) << c.expected;
    EXPECT_EQ(c.ok ? *dir : dir.error(), c.expected);
  }
}

TEST(PreviewListing, RegularPicturesOfTheListedKindsInByteOrder) {
  test::TempDir dir;
  // The kind is told by the extension in either case: .bmp, .tga and .txt are left out, and so is
  // .jpg with no stem.
  for (const char* name : {"b.jpg", "A.PNG", "c.bmp", "d.webp", "e.txt", "g.JPEG", ".jpg", "h.tga"})
    std::ofstream(dir / name) << "x";
  fs::create_directory(dir / "f.jpg");
  fs::create_directory(dir / "sub");
  std::ofstream(dir / "sub" / "deep.jpg") << "x";
  // A link to a regular file is listed under its own name; one whose target is gone is not. The
  // FIFO below is no regular file either.
  fs::create_symlink(dir / "b.jpg", dir / "link.jpg");
  fs::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
  ::mkfifo((dir / "pipe.png").c_str(), 0600);
  const std::string f = dir.path().string();
  EXPECT_EQ(list_asset_previews(f),
            (std::vector<std::string>{f + "/A.PNG", f + "/b.jpg", f + "/d.webp", f + "/g.JPEG", f + "/link.jpg"}));
  EXPECT_EQ(list_asset_previews(f + "/"),
            (std::vector<std::string>{f + "/A.PNG", f + "/b.jpg", f + "/d.webp", f + "/g.JPEG", f + "/link.jpg"}));
  EXPECT_TRUE(list_asset_previews(f + "/missing").empty());
}

TEST(PreviewListing, NewPictureNeverReplacesAFileAndStaysInTheFolder) {
  test::TempDir dir;
  const std::string f = dir.path().string();
  const Picture square = crop_preview_square(coordinates(20, 10));
  // The first two draws give "________" (bytes of 0); the name is taken, so a third is drawn.
  std::ofstream(dir / "SM_Chair_________.jpg") << "keep";
  int calls = 0;
  // Calls 0 and 1 fill the bytes with 0 and later ones with 1, which the name shows as _ and -
  // respectively.
  const short_id::RandomSource source = [&](std::span<unsigned char> bytes) {
    for (auto& b : bytes) b = static_cast<unsigned char>(calls < 2 ? 0 : 1);
    ++calls;
  };
  auto path = write_new_preview(square, f, "SM_Chair", source);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, f + "/SM_Chair_--------.jpg");
  EXPECT_EQ(calls, 3);
  std::ifstream kept(dir / "SM_Chair_________.jpg");
  std::string word;
  kept >> word;
  EXPECT_EQ(word, "keep");

  // Without a source argument the suffix can't be predicted, so only the folder, the prefix and
  // the length are checked: 6 bytes of _.._x_, 8 of the drawn part and 4 of .jpg make 18.
  auto escaping = write_new_preview(square, f, "../../x");
  ASSERT_TRUE(escaping) << escaping.error();
  EXPECT_EQ(fs::path(*escaping).parent_path(), dir.path());
  EXPECT_TRUE(fs::path(*escaping).filename().string().starts_with("_.._x_"));
  EXPECT_EQ(fs::path(*escaping).filename().string().size(), std::string("_.._x_12345678.jpg").size());
}

}  // namespace
}  // namespace orlix::library
