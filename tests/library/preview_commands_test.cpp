// The preview commands through the dispatcher, over a real library, a real pool and real
// picture files in a project's OrlixLinkData folder.
#include <sys/stat.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "db_test_util.hpp"
#include "util/channel.hpp"
#include "indexer/ai_queue.hpp"
#include "library/preview_commands.hpp"
#include "library_fixture.hpp"
#include "platform/picture.hpp"
#include "shell/args.hpp"
#include "shell/command.hpp"
#include "shell/file_dialog.hpp"

namespace orlix::library {
namespace {

namespace fs = std::filesystem;

// Encodes a black three-band picture in memory, with the suffix choosing the format. libvips
// allocates the buffer through GLib, so the bytes are copied into a string and the buffer is
// released with g_free. VIPS_INIT may run again on later calls without harm.
std::string picture_bytes(int width, int height, const char* suffix) {
  EXPECT_EQ(VIPS_INIT("preview-commands-test"), 0);
  VipsImage* black = nullptr;
  EXPECT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0);
  void* buf = nullptr;
  std::size_t len = 0;
  EXPECT_EQ(vips_image_write_to_buffer(black, suffix, &buf, &len, nullptr), 0);
  g_object_unref(black);
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// libvips takes the format from the extension of the path, so p needs a suffix that libvips can
// write.
void write_picture(const fs::path& p, int width, int height) {
  EXPECT_EQ(VIPS_INIT("preview-commands-test"), 0);
  VipsImage* black = nullptr;
  EXPECT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0);
  EXPECT_EQ(vips_image_write_to_file(black, p.c_str(), nullptr), 0) << vips_error_buffer();
  g_object_unref(black);
}

// An uncompressed true-colour TGA, rows from the top: libvips writes none.
std::string tga_bytes(int width, int height) {
  // The header is 18 bytes and starts as zeros, so the fields not set below mean no image ID, no
  // colour map and a zero origin.
  std::string t(18, '\0');
  t[2] = 2;
  // Sizes are 16-bit little-endian: a width of 300 would be stored as 0x2C, 0x01.
  t[12] = static_cast<char>(width & 0xFF);
  t[13] = static_cast<char>(width >> 8);
  t[14] = static_cast<char>(height & 0xFF);
  t[15] = static_cast<char>(height >> 8);
  // 24 bits per pixel, which is why three bytes follow for each pixel: 30 x 20 gives 1800 bytes
  // after the header.
  t[16] = 24;
  t[17] = 0x20;
  return t + std::string(static_cast<std::size_t>(width * height * 3), '\x60');
}

// The header of a 20000 x 20000 BMP with no pixels after it: refused before any decoding.
std::string huge_bmp_header() {
  // Lowest byte first: 20000 is 0x4E20 and becomes 20 4E 00 00.
  auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  // The 14-byte file header and the 40-byte info header make the 54 used both as file size and as
  // pixel offset. The explicit length 4 keeps the zero bytes of the plane count and bit depth,
  // where a plain C string would end at the first one.
  return "BM" + le32(54) + le32(0) + le32(54) + le32(40) + le32(20000) + le32(20000) +
         std::string("\x01\x00\x18\x00", 4) + std::string(24, '\0');
}

// Binary mode and an explicit length keep zero bytes, which the picture headers contain.
void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives each test its own library, project folder and shell with the preview commands registered.
// Members are destroyed in reverse order, so shell_ goes before lib_, whose database its pool was
// opened on.
class PreviewCommands : public ::testing::Test {
 protected:
  PreviewCommands() {
    project_dir_ = lib_.root() / "Proj";
    fs::create_directories(project_dir_);
    project_ = lib_.project("Proj", (project_dir_ / "Proj.uproject").string());
    shell_.manage(lib_.open_pool());
    shell_.manage(ai_);
    shell::register_table(shell_, preview_commands());
  }

  // An asset whose metadata folder is OrlixLinkData/<folder>; the folder is made when asked.
  std::int64_t asset(const std::string& name, const std::string& folder, bool make_folder = true) {
    // The folder is pasted into the SQL text as it stands, so it must not contain a single quote.
    // With make_folder false the row names a folder that this helper does not create, which
    // several tests rely on.
    const auto id = lib_.asset(project_, name);
    lib_.set(id, fmt::format("meta_dir_rel = 'OrlixLinkData/{}'", folder));
    if (make_folder) fs::create_directories(dir(folder));
    return id;
  }
  // Must build the same path as the meta_dir_rel written by asset(), or the tests would look in a
  // different folder from the commands. An empty folder name gives OrlixLinkData itself.
  fs::path dir(const std::string& folder) const { return project_dir_ / "OrlixLinkData" / folder; }
  // The result carries a type mark: "t:" before text and "i:" before an integer. Queries that join
  // columns with || therefore come back as text, as in "t:<path>|2".
  std::string value(const std::string& sql) { return test::value(lib_.conn(), sql); }

  shell::CommandResult call(const std::string& name, Json args) {
    return test::call_command(shell_, name, std::move(args));
  }

  test::AssetLibrary lib_;
  fs::path project_dir_;
  std::int64_t project_ = 0;
  // Shared with the shell, so a test can install a sender here and read the counters that the
  // commands change.
  std::shared_ptr<indexer::AiState> ai_ = std::make_shared<indexer::AiState>();
  shell::Shell shell_{4};
};

TEST_F(PreviewCommands, ListingShowsRegularPicturesOfTheListedKindsInByteOrder) {
  const auto chair = asset("Chair", "Chair");
  // The one-byte contents show that listing goes by name and file type and decodes nothing. In
  // byte order 'A' (0x41) comes before 'b' (0x62), and the upper-case extension still matches.
  for (const char* name : {"b.jpg", "A.PNG", "c.bmp", "d.webp", "e.txt"}) spit(dir("Chair") / name, "x");
  // A folder with a picture's name must be left out, since it is not a regular file.
  fs::create_directory(dir("Chair") / "f.jpg");
  const std::string f = dir("Chair").string();
  auto listed = call("get_asset_previews", {{"assetId", chair}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, Json::array({f + "/A.PNG", f + "/b.jpg", f + "/d.webp"}));

  const auto missing = asset("Missing", "Missing", false);
  // A metadata folder that does not exist yields an empty list, not an error.
  EXPECT_EQ(*call("get_asset_previews", {{"assetId", missing}}), Json::array());

  const auto no_rel = lib_.asset(project_, "NoRel");
  const std::string inner = fmt::format("Asset {} has no meta_dir_rel. Please reindex the project.", no_rel);
  EXPECT_EQ(test::error_of(call("get_asset_previews", {{"assetId", no_rel}})), "Failed to get asset paths: " + inner);
  EXPECT_EQ(test::error_of(call("get_asset_previews", {{"assetId", 424242}})),
            "Failed to get asset paths: Asset not found: Query returned no rows");
  // The file really exists, so the error below must come from the asset lookup, and the file must
  // survive it.
  spit(dir("Chair") / "gone.jpg", "x");
  EXPECT_EQ(test::error_of(call("delete_asset_preview", {{"assetId", no_rel}, {"previewPath", f + "/gone.jpg"}})),
            "Failed to get asset paths: " + inner + ". Please reindex the project.");
  EXPECT_TRUE(fs::exists(dir("Chair") / "gone.jpg"));
}

TEST_F(PreviewCommands, SetNeedsAnExistingPictureFileAndRecountsOnlyAnExistingFolder) {
  const auto chair = asset("Chair", "Chair");
  // The pipe made next exists and has a picture's extension, so only a check of the file type can
  // reject it.
  for (const char* name : {"a.jpg", "c.bmp", "e.txt"}) spit(dir("Chair") / name, "x");
  ::mkfifo((dir("Chair") / "pipe.jpg").c_str(), 0600);
  const std::string f = dir("Chair").string();
  const struct {
    std::string path;
    std::string error;  // empty: accepted
  } cases[] = {
      {f + "/nothing.jpg", "Preview file does not exist: " + f + "/nothing.jpg"},
      {f, "Preview file is not a picture: " + f},
      {f + "/e.txt", "Preview file is not a picture: " + f + "/e.txt"},
      {f + "/pipe.jpg", "Preview file is not a picture: " + f + "/pipe.jpg"},
      {f + "/c.bmp", ""},
      {f + "/a.jpg", ""},
  };
  for (const auto& c : cases) {
    auto r = call("set_asset_preview", {{"assetId", chair}, {"previewPath", c.path}});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(value(fmt::format("SELECT preview_path FROM assets WHERE id = {}", chair)), "t:" + c.path);
      // The count is 2 for a.jpg and c.bmp; the text file and the pipe do not count. A BMP is thus
      // counted and accepted as main preview although get_asset_previews does not list it.
      EXPECT_EQ(value(fmt::format("SELECT preview_count FROM assets WHERE id = {}", chair)), "i:2");
    } else {
      EXPECT_EQ(test::error_of(r), c.error);
    }
  }
  // A folder that is not there: the main preview changes, the count does not.
  const auto bare = asset("Bare", "Bare", false);
  // Seven is a marker: a recount of the absent folder could not find seven pictures, so an
  // unchanged 7 shows that no recount was stored.
  lib_.set(bare, "preview_count = 7");
  ASSERT_TRUE(call("set_asset_preview", {{"assetId", bare}, {"previewPath", f + "/a.jpg"}}));
  EXPECT_EQ(value(fmt::format("SELECT preview_path || '|' || preview_count FROM assets WHERE id = {}", bare)),
            "t:" + f + "/a.jpg|7");
}

TEST_F(PreviewCommands, AddFromAFileWritesACroppedJpegInsideTheFolder) {
  const fs::path sources = lib_.root() / "sources";
  fs::create_directories(sources);
  write_picture(sources / "wide.png", 3000, 2000);
  // PNG data under a .jpg name: the add is expected to fail in decoding, so content and extension
  // have to agree.
  spit(sources / "png-named.jpg", picture_bytes(20, 20, ".png"));
  spit(sources / "small.TGA", tga_bytes(30, 20));
  spit(sources / "huge.bmp", huge_bmp_header());
  spit(sources / "huge-file.png", picture_bytes(20, 20, ".png"));
  // Grows a valid PNG to one byte over the limit, so its size on disk is the reason for refusal
  // and not its 20 x 20 pixels.
  fs::resize_file(sources / "huge-file.png", platform::kMaxPictureFileBytes + 1);  // sparse: no disk

  // The folder is not made here, so the add has to create it.
  const auto chair = asset("SM_Chair", "Chair", false);
  lib_.set(chair, "preview_path = ''");
  auto added = call("add_asset_preview", {{"assetId", chair}, {"imagePath", (sources / "wide.png").string()}});
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(added->size(), 1u);
  const std::string made = (*added)[0];
  const std::string f = dir("Chair").string();
  EXPECT_TRUE(made.starts_with(f + "/SM_Chair_")) << made;
  // The last part of the name varies, so just the length is compared: asset name, underscore,
  // eight characters and ".jpg".
  EXPECT_EQ(made.size(), (f + "/SM_Chair_12345678.jpg").size());
  auto square = platform::decode_picture_file(made);
  ASSERT_TRUE(square);
  // The crop keeps the shorter side: 3000 x 2000 loses 1000 columns and becomes 2000 x 2000.
  EXPECT_EQ(square->width(), 2000u);
  EXPECT_EQ(square->height(), 2000u);
  // The first picture became the main preview; the second leaves it.
  EXPECT_EQ(value(fmt::format("SELECT preview_path FROM assets WHERE id = {}", chair)), "t:" + made);
  // The upper-case .TGA extension is accepted for a source picture too.
  auto second = call("add_asset_preview", {{"assetId", chair}, {"imagePath", (sources / "small.TGA").string()}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->size(), 2u);
  EXPECT_EQ(value(fmt::format("SELECT preview_path || '|' || preview_count FROM assets WHERE id = {}", chair)),
            "t:" + made + "|2");

  // The asset name goes into the file name, so slashes and dots in it must not move the new
  // picture out of the asset's folder.
  const auto escape = asset("../../x", "Escape");
  auto inside = call("add_asset_preview", {{"assetId", escape}, {"imagePath", (sources / "wide.png").string()}});
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(fs::path((*inside)[0].get<std::string>()).parent_path(), dir("Escape"));
  EXPECT_FALSE(fs::exists(lib_.root() / "x"));

  const auto other = asset("Other", "Other");
  const struct {
    std::string image;
    std::string error;
  } refused[] = {
      {(sources / "png-named.jpg").string(), "Failed to decode image: "},
      {(sources / "huge.bmp").string(), "Failed to decode image: image too large"},
      {(sources / "huge-file.png").string(), "Failed to decode image: image too large"},
      {(sources / "none.png").string(), "Source image does not exist: " + (sources / "none.png").string()},
  };
  // Compared by prefix, because the first case leaves the decoder's own detail open.
  for (const auto& c : refused) {
    auto r = call("add_asset_preview", {{"assetId", other}, {"imagePath", c.image}});
    EXPECT_TRUE(test::error_of(r).starts_with(c.error)) << test::error_of(r);
  }
  // The refused adds shared this folder, so finding it empty shows that none of them left a
  // partial file.
  EXPECT_TRUE(fs::is_empty(dir("Other")));
  EXPECT_EQ(
      test::error_of(call("add_asset_preview", {{"assetId", 424242}, {"imagePath", (sources / "wide.png").string()}})),
      "Asset not found: Query returned no rows");
}

TEST_F(PreviewCommands, ImageDataIsBytesWithinFiftyMebibytes) {
  const auto chair = asset("Chair", "Chair");
  // One byte over the limit: 50 x 1024 x 1024 is 52428800, so the message must name 52428801.
  Json too_long = Json::binary(std::vector<std::uint8_t>(shell::kMaxByteArrayLength + 1, 0));
  // Image data arrives as a JSON array of numbers or as a binary value. An element outside 0 to
  // 255, a fraction or an excess length fails as an argument error; data that passes this but is
  // no usable picture fails with the command's own load message.
  const struct {
    Json data;
    std::string error;
  } cases[] = {
      {Json::array({1, -1}),
       "invalid args `imageData` for command `add_asset_preview_bytes`: invalid value: integer `-1`, expected u8"},
      {Json::array({256}),
       "invalid args `imageData` for command `add_asset_preview_bytes`: invalid value: integer `256`, expected u8"},
      {Json::array({1.5}),
       "invalid args `imageData` for command `add_asset_preview_bytes`: invalid type: floating point `1.5`, expected u8"},
      {too_long,
       "invalid args `imageData` for command `add_asset_preview_bytes`: invalid length 52428801, expected at most 52428800 elements"},
      {Json::array(), "Failed to load image from memory: The image format could not be determined"},
      {Json::binary([] {
         // The header alone is enough for the format to be recognised and the dimensions refused,
         // so the missing pixels never matter.
         const std::string b = huge_bmp_header();
         return std::vector<std::uint8_t>(b.begin(), b.end());
       }()),
       "Failed to load image from memory: image too large"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(test::error_of(call("add_asset_preview_bytes", {{"assetId", chair}, {"imageData", c.data}})), c.error);
  EXPECT_TRUE(fs::is_empty(dir("Chair")));
}

TEST_F(PreviewCommands, AddFromBytesQueuesOneTaskPerAssetAndRun) {
  auto [tx, rx] = Channel<indexer::AiTask>::make();
  {
    // The first star reaches the lock guard and the second the sender behind it. The block ends
    // the lock before any command runs, since the add takes the same lock and would otherwise wait
    // on this thread.
    auto held = ai_->sender.lock();
    **held = tx;
  }
  std::vector<Json> statuses;
  // The payload is the pending count as a plain number, collected here in the order of emission.
  ASSERT_TRUE(shell_.events().listen("ai_queue_status", [&](const Json& p) { statuses.push_back(p); }));
  const Json png = Json::binary([] {
    const std::string b = picture_bytes(3000, 2000, ".png");
    return std::vector<std::uint8_t>(b.begin(), b.end());
  }());

  // Pairs asset types with the 3D flag their task should carry. The empty type also gets a NULL
  // group, which must turn into the category "Other".
  const struct {
    const char* type;
    bool is_3d;
  } types[] = {
      {"SkeletalMesh", true}, {"Material", false}, {"LevelSequence", true}, {"PhysicsAsset", true}, {"", false}};
  for (const auto& t : types) {
    SCOPED_TRACE(t.type);
    // The assets share the name "A", so the type in the folder name keeps their pictures apart.
    const auto id = asset("A", std::string("T") + t.type);
    lib_.set(id, fmt::format("asset_type = '{}', asset_group = {}", t.type, *t.type ? "'Props'" : "NULL"));
    auto r = call("add_asset_preview_bytes", {{"assetId", id}, {"imageData", png}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    const std::string made = (*r)[0];
    auto written = platform::decode_picture_file(made);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->width(), 2000u);
    // try_recv does not wait, so the task must already be in the channel when the command returns.
    auto task = rx.try_recv();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->asset_id, id);
    EXPECT_EQ(task->project_id, project_);
    EXPECT_EQ(task->preview_path, made);
    EXPECT_EQ(task->is_3d, t.is_3d);
    EXPECT_EQ(task->category, *t.type ? "Props" : "Other");
    // A second picture for the same asset while the first task still waits queues nothing.
    const auto before = statuses.size();
    // Taking the task out of the channel does not clear the asset from the queued ids. Nothing
    // here does the consumer's bookkeeping, so this add still finds the asset queued.
    ASSERT_TRUE(call("add_asset_preview_bytes", {{"assetId", id}, {"imageData", png}}));
    EXPECT_FALSE(rx.try_recv());
    EXPECT_EQ(statuses.size(), before);
  }
  // One status per asset, from its first add. The count climbs to 5 because nothing in the test
  // lowers it when a task is received.
  EXPECT_EQ(statuses, (std::vector<Json>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ai_->pending_count->load(), 5);

  // The writer is gone: the send fails and nothing is counted or emitted.
  { auto gone = std::move(rx); }
  const auto late = asset("Late", "Late");
  // The add itself still succeeds: a queue without a receiver does not cost the user the picture.
  ASSERT_TRUE(call("add_asset_preview_bytes", {{"assetId", late}, {"imageData", png}}));
  EXPECT_EQ(ai_->pending_count->load(), 5);
  EXPECT_EQ(statuses.size(), 5u);
  // The id must not stay behind after a failed send, or later adds for this asset would be taken
  // for duplicates and never queued.
  EXPECT_EQ(ai_->queued_ids->count(late), 0u);

  // A poisoned lock differs from a closed channel: the command returns an error and also logs it.
  // Capturing has to start before the call to catch that line.
  ai_->sender.poison();
  testing::internal::CaptureStderr();
  EXPECT_EQ(test::error_of(call("add_asset_preview_bytes", {{"assetId", late}, {"imageData", png}})),
            "Poisoned lock in ai_state.sender");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[index_project] ⚠️ Failed to acquire lock on ai_state.sender (poisoned lock)"),
            std::string::npos);
}

// Six adds at once, from files and from bytes, while another connection keeps committing
// writes to the same table: none meets "database is locked", each leaves one picture.
TEST_F(PreviewCommands, ConcurrentAddsWithWritesBesideThemAllSucceed) {
  const fs::path source = lib_.root() / "big.png";
  write_picture(source, 3000, 2000);
  const std::string png = picture_bytes(3000, 2000, ".png");
  const Json png_data = Json::binary(std::vector<std::uint8_t>(png.begin(), png.end()));
  // A row of its own keeps the results apart, yet its updates still compete with the adds, because
  // SQLite locks the whole database for a write.
  const auto busy = asset("Busy", "Busy");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(asset(fmt::format("A{}", i), fmt::format("A{}", i), false));

  std::atomic<bool> done{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    // A separate pool gives this thread a connection that the commands do not share.
    auto pool = lib_.open_pool();
    auto conn = pool->get();
    ASSERT_TRUE(conn) << conn.error();
    while (!done.load()) {
      // Failed updates are not counted. The modulo keeps the rating between 0 and 4 however long
      // the loop runs.
      if (db::sql::execute(**conn, "UPDATE assets SET rating = (COALESCE(rating, 0) + 1) % 5 WHERE id = ?", busy))
        ++writes;
      // Paced, so that the adds' own writes find the lock free between these.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Sized before the threads start, so each add writes its own slot without a lock and the vector
  // never reallocates under them.
  std::vector<shell::CommandResult> results(ids.size());
  std::vector<std::thread> adds;
  // The index is captured by value because the loop goes on changing i while the threads run. Even
  // indexes add from the file, odd ones from bytes.
  for (std::size_t i = 0; i < ids.size(); ++i)
    adds.emplace_back([&, i] {
      results[i] = i % 2 == 0 ? call("add_asset_preview", {{"assetId", ids[i]}, {"imagePath", source.string()}})
                              : call("add_asset_preview_bytes", {{"assetId", ids[i]}, {"imageData", png_data}});
    });
  // The adds are joined before done is set, so the writer keeps committing until the last add has
  // finished.
  for (auto& t : adds) t.join();
  done.store(true);
  writer.join();
  // Without at least one successful write beside the adds, the test would prove nothing about
  // contention.
  EXPECT_GT(writes.load(), 0);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(results[i]) << i << ": " << results[i].error();
    EXPECT_EQ(results[i]->size(), 1u) << i;
    EXPECT_EQ(value(fmt::format("SELECT preview_count FROM assets WHERE id = {}", ids[i])), "i:1") << i;
  }
}

// The new picture is removed again when its row cannot be updated.
TEST_F(PreviewCommands, AFailedRowUpdateLeavesNoNewPicture) {
  const fs::path source = lib_.root() / "small.png";
  write_picture(source, 40, 30);
  const struct {
    const char* column;
    const char* error;
  } cases[] = {{"preview_path", "Failed to update preview_path: refused"},
               {"preview_count", "Failed to update preview_count: refused"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // The column name doubles as the folder name, so each case starts with an empty folder.
    const auto id = asset("Chair", c.column);
    // The trigger fires for updates that name this column, and RAISE(ABORT) makes its text the
    // SQLite error, hence "refused" at the end of the expected message. It does not touch the
    // other column, so the two updates can be failed separately.
    sample::exec(lib_.conn(), fmt::format("CREATE TRIGGER refuse BEFORE UPDATE OF {} ON assets BEGIN SELECT "
                                          "RAISE(ABORT, 'refused'); END",
                                          c.column));
    EXPECT_EQ(test::error_of(call("add_asset_preview", {{"assetId", id}, {"imagePath", source.string()}})), c.error);
    EXPECT_TRUE(fs::is_empty(dir(c.column)));
    const std::string png = picture_bytes(40, 30, ".png");
    EXPECT_EQ(test::error_of(call(
                  "add_asset_preview_bytes",
                  {{"assetId", id}, {"imageData", Json::binary(std::vector<std::uint8_t>(png.begin(), png.end()))}})),
              c.error);
    EXPECT_TRUE(fs::is_empty(dir(c.column)));
    // Dropped so that the next round can create a trigger of the same name.
    sample::exec(lib_.conn(), "DROP TRIGGER refuse");
  }
}

TEST_F(PreviewCommands, DeleteRemovesOnlyAPictureOfTheAssetsOwnFolder) {
  const auto chair = asset("Chair", "Chair");
  const auto table = asset("Table", "Table");
  const std::string f = dir("Chair").string();
  for (const char* name : {"a.jpg", "b.jpg", "c.bmp", "Chair.json"}) spit(dir("Chair") / name, "x");
  spit(dir("Table") / "t.jpg", "x");
  spit(lib_.root() / "x.jpg", "x");
  // The link sits in the asset's folder but points to a picture outside the project, so the name
  // alone does not show where it leads.
  fs::create_symlink(lib_.root() / "x.jpg", dir("Chair") / "link.jpg");
  fs::create_directory(dir("Chair") / "sub");
  spit(dir("Chair") / "sub" / "s.jpg", "x");
  lib_.set(chair, fmt::format("preview_path = '{}/a.jpg'", f));
  std::vector<Json> updated;
  ASSERT_TRUE(shell_.events().listen("asset_updated", [&](const Json& p) { updated.push_back(p); }));

  const std::string refused = fmt::format("Preview file does not belong to asset {}", chair);
  // These paths all exist, so the refusal cannot come from a missing file. They cover climbing out
  // with "..", a link, another asset's folder, a file that is no picture, a subfolder, and a
  // subfolder combined with "..".
  for (const std::string& path :
       std::vector<std::string>{f + "/../../../x.jpg", f + "/link.jpg", (dir("Table") / "t.jpg").string(),
                                f + "/Chair.json", f + "/sub/s.jpg", f + "/sub/../../Table/t.jpg"}) {
    EXPECT_EQ(test::error_of(call("delete_asset_preview", {{"assetId", chair}, {"previewPath", path}})), refused)
        << path;
    // exists() follows links, so for link.jpg this also shows that the target is still there.
    EXPECT_TRUE(fs::exists(path)) << path;
  }
  EXPECT_EQ(test::error_of(call("delete_asset_preview", {{"assetId", chair}, {"previewPath", f + "/no.jpg"}})),
            "Preview file does not exist: " + f + "/no.jpg");

  // Not the main preview: it stays, the count goes down, the page hears of it.
  ASSERT_TRUE(call("delete_asset_preview", {{"assetId", chair}, {"previewPath", f + "/b.jpg"}}));
  EXPECT_FALSE(fs::exists(dir("Chair") / "b.jpg"));
  EXPECT_EQ(value(fmt::format("SELECT preview_path || '|' || preview_count FROM assets WHERE id = {}", chair)),
            "t:" + f + "/a.jpg|3");  // a.jpg, c.bmp and the link
  // The main preview: the next listed picture takes its place, none when only c.bmp is left.
  fs::remove(dir("Chair") / "link.jpg");
  // b.jpg is put back so that a listed picture can succeed a.jpg. The link was counted before and
  // had to go, so that c.bmp alone remains at the end.
  spit(dir("Chair") / "b.jpg", "x");
  ASSERT_TRUE(call("delete_asset_preview", {{"assetId", chair}, {"previewPath", f + "/a.jpg"}}));
  EXPECT_EQ(value(fmt::format("SELECT preview_path FROM assets WHERE id = {}", chair)), "t:" + f + "/b.jpg");
  ASSERT_TRUE(call("delete_asset_preview", {{"assetId", chair}, {"previewPath", f + "/b.jpg"}}));
  // Joining a NULL with || would make the whole result NULL, so typeof turns it into the text
  // "null" first. The remaining 1 is c.bmp, which is counted but cannot become the main preview
  // here because the successor comes from the listing.
  EXPECT_EQ(value(fmt::format("SELECT typeof(preview_path) || '|' || preview_count FROM assets WHERE id = {}", chair)),
            "t:null|1");
  // Three successful deletes give three events carrying the asset id; the refused ones emit
  // nothing.
  EXPECT_EQ(updated, (std::vector<Json>{chair, chair, chair}));
  (void)table;
}

// An asset folder that is a link, or lies below one, leads elsewhere: no preview command
// lists, writes or deletes through it, as the trash does not.
TEST_F(PreviewCommands, AnAssetFolderReachedThroughALinkIsRefused) {
  const fs::path outside = lib_.root() / "outside";
  fs::create_directories(outside / "inner");
  spit(outside / "o.jpg", "x");
  spit(outside / "inner" / "i.jpg", "x");
  write_picture(lib_.root() / "source.png", 40, 40);
  // OrlixLinkData itself must exist before a link or a file can be placed in it.
  fs::create_directories(dir(""));
  fs::create_directory_symlink(outside, dir("Linked"));
  spit(dir("") / "File", "x");
  // The third case has no picture, because nothing can lie below a regular file; the delete step
  // is skipped for it.
  const struct {
    const char* what;
    std::string folder;
    fs::path picture;
  } cases[] = {
      {"the folder is a link", "Linked", outside / "o.jpg"},
      {"a folder on the way is a link", "Linked/inner", outside / "inner" / "i.jpg"},
      {"a file on the way", "File/inner", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is not made here: creating it would go through the link, or fail below the
    // regular file.
    const auto id = asset("Chair", c.folder, false);
    const std::string refused = "Asset folder is not a folder inside OrlixLinkData: " +
                                (project_dir_ / "OrlixLinkData" / c.folder).string();
    EXPECT_EQ(test::error_of(call("get_asset_previews", {{"assetId", id}})), "Failed to get asset paths: " + refused);
    EXPECT_EQ(test::error_of(
                  call("add_asset_preview", {{"assetId", id}, {"imagePath", (lib_.root() / "source.png").string()}})),
              refused);
    if (!c.picture.empty()) {
      // The same picture addressed by way of the link, for instance Linked/o.jpg for
      // outside/o.jpg.
      const std::string through = (dir(c.folder) / c.picture.filename()).string();
      EXPECT_EQ(test::error_of(call("delete_asset_preview", {{"assetId", id}, {"previewPath", through}})), refused);
      EXPECT_TRUE(fs::exists(c.picture));
    }
    // A refused add must not have set a main preview either.
    EXPECT_EQ(value(fmt::format("SELECT typeof(preview_path) FROM assets WHERE id = {}", id)), "t:null");
  }
  // The exact list proves both directions: nothing behind the link was deleted and no new picture
  // was written there. Directory iteration has no fixed order, hence the sort.
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(outside))
    left.push_back(fs::relative(e.path(), outside).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"inner", "inner/i.jpg", "o.jpg"}));
}

TEST_F(PreviewCommands, TheFileDialogIsTheDoorsOrAnError) {
  // Has to run before a dialog is managed below, since it tests the shell without one.
  EXPECT_EQ(test::error_of(call("open_image_file_dialog", Json::object())),
            "File dialog not available here: choose the file in the page");
  auto dialog = std::make_shared<shell::FileDialog>();
  std::vector<std::string> seen;
  // Records the filter it is given and returns nullopt, as when the user closes the dialog without
  // choosing. The command must report that as a null result, not as an error.
  dialog->open_file = [&](const shell::FileFilter& filter) -> std::optional<std::string> {
    seen.push_back(filter.name);
    for (const auto& e : filter.extensions) seen.push_back(e);
    return std::nullopt;
  };
  shell_.manage(dialog);
  auto cancelled = call("open_image_file_dialog", Json::object());
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(cancelled->is_null());
  EXPECT_EQ(seen, (std::vector<std::string>{"Images", "jpg", "jpeg", "png", "webp", "bmp", "tga"}));
}

}  // namespace
}  // namespace orlix::library
