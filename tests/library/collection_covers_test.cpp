/*
 * Tests collection covers from the cutting arithmetic up to the commands the page calls. Pictures
 * are made with libvips in a temporary folder, saved as the cover of a collection, and then
 * checked both as files in the covers folder and as the path stored in the collection's row. The
 * central rule is that row and folder agree: a save replaces the old file, a refused save leaves
 * none, and a stored path outside the folder is not followed for deletion. The last tests hold the
 * connection pool or the decode budget short to check which resource is taken first.
 */
#include <atomic>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include "command_calls.hpp"
#include "db_test_util.hpp"
#include "library/commands.hpp"
#include "library/cover_commands.hpp"
#include "library.hpp"
#include "library/collection_covers.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// Writes a `width` x `height` RGB picture in the format the file's extension names (or, for
// another extension, as PNG), with a gradient so that a resize has something to resample.
void write_picture(const fs::path& path, int width, int height) {
  // A static local runs the libvips start-up once per process, whichever test draws the first
  // picture.
  static const bool started = VIPS_INIT("orlix-test") == 0;
  ASSERT_TRUE(started);
  VipsImage* xy = nullptr;
  VipsImage* grey = nullptr;
  VipsImage* rgb = nullptr;
  ASSERT_EQ(vips_xyz(&xy, width, height, nullptr), 0);
  // vips_xyz gives each pixel its own coordinates as values. The cast clips at 255, so the
  // gradient runs over the first 256 columns and rows and is flat beyond: x = 300 becomes 255.
  ASSERT_EQ(vips_cast(xy, &grey, VIPS_FORMAT_UCHAR, nullptr), 0);
  VipsImage* bands[3] = {grey, grey, grey};
  ASSERT_EQ(vips_bandjoin(bands, &rgb, 3, nullptr), 0);
  const std::string ext = path.extension().string();
  int rc = 0;
  if (ext == ".jpg" || ext == ".png") {
    rc = vips_image_write_to_file(rgb, path.c_str(), nullptr);
  } else {
    // libvips picks its writer from the file suffix and has none for a name such as .txt, so the
    // PNG is encoded in memory and written as plain bytes.
    void* buffer = nullptr;
    size_t length = 0;
    rc = vips_image_write_to_buffer(rgb, ".png", &buffer, &length, nullptr);
    if (rc == 0) test::write_file(path, std::string(static_cast<const char*>(buffer), length));
    // The buffer belongs to the caller and comes from GLib's allocator. After a failed write it is
    // still null, which g_free accepts.
    g_free(buffer);
  }
  g_object_unref(xy);
  g_object_unref(grey);
  g_object_unref(rgb);
  // Checked after the images are released, because a failed ASSERT returns from the function at
  // once.
  ASSERT_EQ(rc, 0) << vips_error_buffer();
}

// Opening reads the header, which is enough for the size. A file that cannot be opened gives 0 x
// 0, which matches no expected size. The loader is found from the file's content, so a PNG merely
// named .jpg would fail the check.
std::pair<int, int> size_of(const fs::path& jpeg) {
  VipsImage* img = vips_image_new_from_file(jpeg.c_str(), nullptr);
  if (img == nullptr) return {0, 0};
  std::pair<int, int> out{vips_image_get_width(img), vips_image_get_height(img)};
  EXPECT_STREQ(vips_foreign_find_load(jpeg.c_str()), "VipsForeignLoadJpegFile");
  g_object_unref(img);
  return out;
}

// The CRC-32 that PNG chunks use, computed bit by bit: it starts from all ones and returns the
// complement. The nine characters 123456789 give 0xCBF43926.
std::uint32_t crc32(const unsigned char* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in without a branch. The bit is tested before the shift drops it.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Fixture with one collection, shelf, whose updated_at is 7 so that a test can tell whether a call
// touched it. Source pictures live in a separate temporary folder and so are not counted by
// files().
class Covers : public ::testing::Test {
 protected:
  Covers() {
    sample::exec(conn(), "INSERT INTO collections (id, name, order_index, created_at, updated_at) VALUES "
                         "('shelf', 'Shelf', 0, 7, 7)");
  }
  db::Connection& conn() { return lib.conn(); }
  fs::path covers() const { return lib.root() / "Orlix" / "collection_covers"; }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    // With an error code, a covers folder that does not exist yet yields an empty list instead of
    // an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(covers(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string stored(const std::string& id = "shelf") {
    // The value carries a type prefix: a stored path reads as t: and the path, an empty column as
    // NULL.
    return test::value(conn(), "SELECT cover_path FROM collections WHERE id = '" + id + "'");
  }
  fs::path picture(const std::string& name, int w, int h) {
    const fs::path p = dir / name;
    write_picture(p, w, h);
    return p;
  }

  test::FreshLibrary lib;
  test::TempDir dir;
};

}  // namespace

TEST(CoverCut, CentreCutThenFitInto1024) {
  using library::CoverCut;
  // A cut is left, top, width and height in the source, then the output size. The cases follow the
  // ratio 840:590. For 1920 x 1080 the width is 1080 * 840 / 590 = 1537.6, so 1538, and left is
  // (1920 - 1538) / 2 = 191; scaling to 1024 wide gives a height of 719. For 500 x 2000 the spare
  // 1649 rows halve to 824, rounded down. Small pictures are not enlarged, and a side does not
  // fall below 1 even for 1 x 16384.
  struct Case {
    std::uint32_t w, h;
    CoverCut cut;
  } cases[] = {
      {840, 590, {0, 0, 840, 590, 840, 590}},
      {1000, 1000, {0, 149, 1000, 702, 1000, 702}},
      {1920, 1080, {191, 0, 1538, 1080, 1024, 719}},
      {4000, 3000, {0, 95, 4000, 2810, 1024, 719}},
      {500, 2000, {0, 824, 500, 351, 500, 351}},
      {1, 1, {0, 0, 1, 1, 1, 1}},
      {1, 16384, {0, 8191, 1, 1, 1, 1}},
      {16384, 1, {8191, 0, 1, 1, 1, 1}},
      {16384, 16384, {0, 2438, 16384, 11508, 1024, 719}},
  };
  for (const auto& c : cases) EXPECT_EQ(library::cover_cut(c.w, c.h), c.cut) << c.w << "x" << c.h;
}

// Each character that is neither letter nor digit becomes one underscore, so the four bytes of the
// emoji give one, while each invalid byte gives its own. The cap is 100 bytes and does not split a
// character: 99 letters and a two-byte é would make 101, so the é is dropped whole. The literal
// with \xfe is split because the following b would be read as another hex digit.
TEST(CoverSafeId, LettersAndDigitsOfAnyScriptStay) {
  struct Case {
    std::string id, safe;
  } cases[] = {
      {"system:favorites", "system_favorites"},
      {"Ünï-1 x", "Ünï_1_x"},
      {"日本語/٣", "日本語_٣"},
      {"a😀b", "a_b"},
      {std::string("a\xff\xfe"
                   "b",
                   4),
       "a__b"},
      {"../../etc", "______etc"},
      {std::string(300, 'a'), std::string(100, 'a')},
      {std::string(99, 'a') + "é", std::string(99, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(library::cover_safe_id(c.id), c.safe) << c.id;
}

// The same sizes as in the table of cuts, this time measured on the written JPEG, so the
// arithmetic and the real resize must agree.
TEST_F(Covers, GeneratedPicturesEndAtTheCutSizes) {
  struct Case {
    int w, h, out_w, out_h;
  } cases[] = {{840, 590, 840, 590},
               {1000, 1000, 1000, 702},
               {1920, 1080, 1024, 719},
               {4000, 3000, 1024, 719},
               {500, 2000, 500, 351}};
  for (const auto& c : cases) {
    auto path = library::save_cover_from_file(conn(), "shelf", picture("p.png", c.w, c.h));
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(size_of(*path), std::make_pair(c.out_w, c.out_h)) << c.w << "x" << c.h;
    EXPECT_EQ(stored(), "t:" + *path);
  }
  EXPECT_EQ(files().size(), 1u) << "each save removed the cover before it";
}

TEST_F(Covers, NamesAndReplacement) {
  sample::exec(conn(), "INSERT INTO collections (id, name, order_index, created_at, updated_at) VALUES "
                       "('system:favorites', 'F', 0, 1, 1)");
  const fs::path source = picture("a.jpg", 300, 200);
  auto first = library::save_cover_from_file(conn(), "system:favorites", source);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(fs::path(*first).parent_path(), covers());
  EXPECT_TRUE(
      std::regex_match(fs::path(*first).filename().string(), std::regex("system_favorites_[A-Za-z0-9_-]{8}\\.jpg")))
      << *first;
  auto second = library::save_cover_from_file(conn(), "system:favorites", source);
  ASSERT_TRUE(second) << second.error();
  // The eight characters after the id differ between saves, so a replaced cover gets a new path
  // even when its source is the same.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(files(), std::vector<std::string>{fs::path(*second).filename().string()});
  // Saving a cover leaves the collection's own change time as it was.
  EXPECT_EQ(test::value(conn(), "SELECT updated_at FROM collections WHERE id = 'system:favorites'"), "i:1");

  const std::string long_id(300, 'z');
  sample::exec(conn(), "INSERT INTO collections (id, name, order_index, created_at, updated_at) VALUES ('" + long_id +
                           "', 'L', 0, 1, 1)");
  auto capped = library::save_cover_from_file(conn(), long_id, source);
  ASSERT_TRUE(capped) << capped.error();
  // 100 bytes of id, an underscore, 8 characters and .jpg make 113.
  EXPECT_EQ(fs::path(*capped).filename().string().size(), 100u + 1 + 8 + 4);
}

TEST_F(Covers, ThePathFollowsTheExtensionAndBytesAreSniffed) {
  // PNG bytes under a .txt name separate the two entry points: the path version goes by the
  // extension and refuses, the bytes version looks at the content and accepts.
  const fs::path txt = picture("png-inside.txt", 120, 90);
  auto by_path = library::save_cover_from_file(conn(), "shelf", txt);
  ASSERT_FALSE(by_path);
  EXPECT_TRUE(by_path.error().starts_with("Failed to decode image: ")) << by_path.error();
  EXPECT_TRUE(files().empty());

  auto by_bytes = library::save_cover_from_bytes(conn(), "shelf", test::read_file(txt));
  ASSERT_TRUE(by_bytes) << by_bytes.error();
  // 120 * 590 / 840 is 84.3, so 6 of the 90 rows are cut away.
  EXPECT_EQ(size_of(*by_bytes), std::make_pair(120, 84));

  // The explicit length keeps the leading zero bytes; without it the string would be empty.
  auto garbage = library::save_cover_from_bytes(conn(), "shelf", std::string("\0\0\0 not a picture", 18));
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("Failed to decode image from bytes: ")) << garbage.error();

  // The folder exists, so it passes the existence check and fails one step later, at opening, with
  // another message.
  struct Case {
    fs::path path;
    std::string starts;
  } cases[] = {
      {dir / "missing.png", "Source image does not exist: " + (dir / "missing.png").string()},
      {dir.path(), "Failed to open image: "},
  };
  for (const auto& c : cases) {
    auto r = library::save_cover_from_file(conn(), "shelf", c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
  }
}

TEST_F(Covers, AnOversizedHeaderIsRefusedBeforeDecoding) {
  // A 1x1 PNG whose header claims 60000 x 60000 pixels: decoding it would need gigabytes.
  const fs::path small = picture("small.png", 1, 1);
  std::string png = test::read_file(small);
  auto* p = reinterpret_cast<unsigned char*>(png.data());
  // In a PNG the width starts at byte 16 and the height at byte 20, high byte first. 0x0000EA60 is
  // 60000.
  for (int at : {16, 20}) {
    p[at] = 0;
    p[at + 1] = 0;
    p[at + 2] = 0xEA;
    p[at + 3] = 0x60;
  }
  // The header checksum covers the chunk type and its 13 data bytes, 17 in all from byte 12, and
  // is stored right after them at 29. It is renewed so that the size is the reason for the refusal
  // and not a damaged header.
  const std::uint32_t crc = crc32(p + 12, 17);
  for (int i = 0; i < 4; ++i) p[29 + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
  test::write_file(dir / "huge.png", png);

  auto by_path = library::save_cover_from_file(conn(), "shelf", dir / "huge.png");
  ASSERT_FALSE(by_path);
  EXPECT_EQ(by_path.error(), "Failed to decode image: image too large");
  auto by_bytes = library::save_cover_from_bytes(conn(), "shelf", png);
  ASSERT_FALSE(by_bytes);
  EXPECT_EQ(by_bytes.error(), "Failed to decode image from bytes: image too large");
}

// A PNG whose image data fails its checksum, which libpng would take as it is, makes no cover:
// the refusal says what is wrong, and no file is written.
TEST_F(Covers, APictureThatFailsItsChecksumMakesNoCover) {
  std::string png = test::read_file(picture("small.png", 40, 30));
  const std::size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // The four letters of the chunk type are skipped, so the flipped bit lies in the first data byte
  // and the chunk can still be recognised.
  png[idat + 4] = static_cast<char>(png[idat + 4] ^ 0x01);  // a byte of its data; the checksum stays
  test::write_file(dir / "damaged.png", png);

  const std::string reason = "the PNG is damaged: the checksum of its IDAT chunk is wrong";
  auto by_path = library::save_cover_from_file(conn(), "shelf", dir / "damaged.png");
  ASSERT_FALSE(by_path);
  EXPECT_EQ(by_path.error(), "Failed to decode image: " + reason);
  auto by_bytes = library::save_cover_from_bytes(conn(), "shelf", png);
  ASSERT_FALSE(by_bytes);
  EXPECT_EQ(by_bytes.error(), "Failed to decode image from bytes: " + reason);
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(stored(), "NULL");
}

TEST_F(Covers, AStoredPathOutsideTheFolderIsNeverDeleted) {
  const fs::path users = picture("holiday.jpg", 50, 50);
  const fs::path source = picture("src.png", 100, 100);
  // This first save also creates the covers folder, which the link below needs.
  ASSERT_TRUE(library::save_cover_from_file(conn(), "shelf", source));
  // A link inside the folder pointing at the user's file counts as outside too.
  const fs::path link = covers() / "shelf_linklink.jpg";
  // And the library file itself, one folder up.
  fs::create_symlink(users, link);
  // Each foreign path is written straight into the row and then meets both routes that delete an
  // old cover, a replacing save and a removal. Both must succeed and leave the file alone, and the
  // removal still clears the column.
  for (const fs::path& foreign : {users, link, covers() / ".." / "orlix.db"}) {
    sample::exec(conn(), "UPDATE collections SET cover_path = '" + foreign.string() + "' WHERE id = 'shelf'");
    ASSERT_TRUE(library::save_cover_from_file(conn(), "shelf", source)) << foreign;
    EXPECT_TRUE(fs::exists(users)) << foreign;
    sample::exec(conn(), "UPDATE collections SET cover_path = '" + foreign.string() + "' WHERE id = 'shelf'");
    ASSERT_TRUE(library::remove_cover(conn(), "shelf")) << foreign;
    EXPECT_TRUE(fs::exists(users)) << foreign;
    EXPECT_EQ(stored(), "NULL");
  }
  // symlink_status looks at the link itself; plain status would follow it and report on the user's
  // picture.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
}

TEST_F(Covers, RemovingAndMissingRows) {
  auto path = library::save_cover_from_file(conn(), "shelf", picture("a.png", 64, 64));
  ASSERT_TRUE(path) << path.error();
  ASSERT_TRUE(library::remove_cover(conn(), "shelf"));
  EXPECT_EQ(stored(), "NULL");
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_EQ(test::value(conn(), "SELECT updated_at FROM collections WHERE id = 'shelf'"), "i:7");

  // Nothing to remove, a row without a cover, a file already gone: all succeed; an id that names
  // no collection is refused.
  EXPECT_TRUE(library::remove_cover(conn(), "shelf"));
  EXPECT_EQ(test::outcome(library::remove_cover(conn(), "missing")), "error: Collection not found: missing");
  sample::exec(conn(), "UPDATE collections SET cover_path = '" + (covers() / "gone.jpg").string() + "'");
  EXPECT_TRUE(library::remove_cover(conn(), "shelf"));

  // A cover for an id without a row is refused and leaves no file behind.
  auto orphan = library::save_cover_from_bytes(conn(), "missing", test::read_file(dir / "a.png"));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "Collection not found: missing");
  EXPECT_TRUE(files().empty());
}

// The three commands as the page calls them: a pool that gives no connection is answered with
// its own text alone. A save decodes and writes its picture before it takes a connection, and
// leaves no file when it gets none.
TEST_F(Covers, CommandsAnswerThePoolsTextAlone) {
  // One connection and a wait of 50 ms: while the test holds that connection, each command that
  // asks for one times out quickly.
  auto pool = lib.open_pool({.max_size = 1, .connection_timeout = std::chrono::milliseconds(50)});
  shell::Shell sh{2};
  sh.manage(pool);
  shell::register_table(sh, library::cover_commands());
  const fs::path source = picture("a.png", 20, 20);
  Json bytes = Json::array();
  // Read as unsigned char, because a plain char may be signed and would put negative numbers in
  // the array for bytes above 127.
  for (unsigned char b : test::read_file(source)) bytes.push_back(b);
  const Json args[] = {Json{{"collectionId", "shelf"}, {"imagePath", (dir / "a.png").string()}},
                       Json{{"collectionId", "shelf"}, {"imageData", Json::array({137, 80})}},
                       Json{{"collectionId", "shelf"}}};
  // While the pool is held, the bytes command needs a whole picture. It decodes before it asks for
  // a connection, so the two bytes of args[1] would end in a decode error and the pool's text
  // would not be reached.
  const Json held_args[] = {args[0], Json{{"collectionId", "shelf"}, {"imageData", bytes}}, args[2]};
  const char* names[] = {"save_collection_cover", "save_collection_cover_bytes", "delete_collection_cover"};
  {
    // The guard gives its connection back at the end of this block, and the calls after it depend
    // on that.
    auto held = pool->get();
    ASSERT_TRUE(held);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(test::error_of(test::call_command(sh, names[i], held_args[i])), "timed out waiting for connection")
          << names[i];
    EXPECT_TRUE(files().empty());
  }

  auto saved = test::call_command(sh, "save_collection_cover", args[0]);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(fs::exists(saved->get<std::string>()));
  // rfind with position 0 looks at the start of the text alone, so a result of 0 means the message
  // begins this way.
  EXPECT_EQ(test::error_of(test::call_command(sh, "save_collection_cover_bytes", args[1]))
                .rfind("Failed to decode image from bytes: ", 0),
            0u);
  EXPECT_EQ(test::call_command(sh, "delete_collection_cover", args[2]), Json(nullptr));
  EXPECT_FALSE(fs::exists(saved->get<std::string>()));
}

namespace {

// Large covers uploaded at once, more than the decode budget holds together, beside another
// client's page of the library: the uploads waiting for the budget hold no connection of the
// pool, so every one of them and every page answers, none with the pool's time-out.
TEST_F(Covers, UploadsWaitingToDecodeLeaveThePoolToOthers) {
  constexpr int kUploads = 12, kSide = 2400;
  const fs::path source = picture("large.png", kSide, kSide);
  // One decoded picture at a time.
  platform::set_decode_budget_for_tests(std::uint64_t{kSide} * kSide * 3 + (1 << 20));
  // Three connections face twelve uploads. If waiting uploads held them, others would run into the
  // 500 ms limit.
  auto pool = lib.open_pool({.max_size = 3, .connection_timeout = std::chrono::milliseconds(500)});
  // Four workers more than there are uploads, so page calls still find a free one while all twelve
  // uploads wait.
  shell::Shell sh{kUploads + 4};
  sh.manage(pool);
  shell::register_table(sh, library::cover_commands());
  shell::register_table(sh, library::library_commands());

  // Sized before the threads start, so each thread writes its own element and needs no lock.
  std::vector<std::string> uploads(kUploads);
  std::vector<std::thread> uploading;
  for (int i = 0; i < kUploads; ++i)
    uploading.emplace_back([&, i] {
      auto r = test::call_command(sh, "save_collection_cover",
                                  Json{{"collectionId", "shelf"}, {"imagePath", source.string()}});
      uploads[i] = r ? "ok" : test::error_of(r);
    });
  std::atomic<int> done = 0;
  std::vector<std::string> pages;
  std::thread paging([&] {
    // Pages are requested for as long as uploads are unfinished. The list belongs to this thread
    // until it is joined.
    while (done < kUploads) {
      auto r = test::call_command(sh, "page", Json{{"request", Json{{"limit", 20}}}});
      pages.push_back(r ? "ok" : test::error_of(r));
    }
  });
  for (auto& t : uploading) {
    t.join();
    ++done;
  }
  paging.join();
  // Set back before the checks, because the ASSERT below can leave the test early and the small
  // budget would then apply to later tests.
  platform::set_decode_budget_for_tests(0);
  for (const auto& u : uploads) EXPECT_EQ(u, "ok");
  // Without at least one page the loop after it would pass without checking anything.
  ASSERT_FALSE(pages.empty());
  for (const auto& p : pages) EXPECT_EQ(p, "ok");
  EXPECT_EQ(files().size(), 1u) << "each save removed the cover before it";
}

}  // namespace
