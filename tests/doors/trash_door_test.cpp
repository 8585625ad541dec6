// Emptying the trash through the loopback door, as the page does it: the focused-project watcher
// is silenced while the files go, so the page hears of the change from the emptying itself, once,
// on its event stream; an emptying that deleted nothing tells nothing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "app/startup.hpp"
#include "db_test_util.hpp"
#include "doors/serve.hpp"
#include "indexer/asset_indexer.hpp"
#include "indexer/focused_watcher.hpp"
#include "library.hpp"
#include "organize/collections.hpp"
#include "organize/commands.hpp"
#include "organize/trash_commands.hpp"
#include "platform/mounts.hpp"
#include "raw_http.hpp"
#include "registry/registration.hpp"
#include "sample_exports.hpp"
#include "sample_library.hpp"
#include "shell/command.hpp"

using namespace orlix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(TrashThroughTheDoor, EmptyingTellsThePageOnceWhatTheSilencedWatcherDidNot) {
  test::FreshLibrary lib;
  // The collection setup may print; the capture is taken and dropped so the output stays out of
  // the test log.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(organize::ensure_system_collections(lib.conn()));
  testing::internal::GetCapturedStdout();
  // Three exported assets of a generated project, indexed, all in the trash.
  platform::set_mount_table_source([] { return std::vector<std::string>{"/"}; });
  // ASSERT macros return from the test body early, so a destructor puts the process-wide mount
  // source back on that path too.
  struct RestoreMounts {
    ~RestoreMounts() { platform::set_mount_table_source(nullptr); }
  } restore_mounts;
  sample::ExportSpec spec;
  // A fixed seed and zero irregular exports give exactly three indexable assets, the number the
  // first emptying must report below.
  spec.seed = 7;
  spec.assets = 3;
  spec.malformed = 0;
  spec.path_variants = 0;
  spec.no_main_preview = 0;
  const fs::path uproject = sample::generate_exports(lib.root() / "exports", spec).at(0).uproject;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The empty pause hook spends no time wherever the indexer would wait.
  auto indexed = indexer::index_project_assets(lib.conn(), uproject.string(), "Sample1", "5.3", {},
                                               *registry::link_data_folder_of(uproject.string()),
                                               {.pause = [](std::chrono::milliseconds) {}});
  (void)testing::internal::GetCapturedStdout();
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(indexed) << indexed.error();
  // test::value puts a two-character type mark before the value, as in "i:0" below; substr(2)
  // drops it and leaves the bare JSON array of ids.
  const std::string ids = test::value(lib.conn(), "SELECT json_group_array(id) FROM assets").substr(2);

  shell::Shell shell{4};
  shell.manage(lib.open_pool());
  shell::register_table(shell, organize::organize_commands());
  shell::register_table(shell, organize::trash_commands());
  auto watcher = std::make_shared<indexer::WatcherState>(indexer::FocusedWatcher::create(shell));
  shell.manage(watcher);
  shell.manage(std::make_shared<organize::TrashWatcherSwitch>(app::trash_watcher_switch(shell, watcher)));
  const doors::EmbeddedTable files{};
  doors::LoopbackDoor door(shell, files, doors::ServeOptions{});
  const auto port = door.bind();
  ASSERT_TRUE(port);
  std::thread serving([&] { door.run(); });
  // run() holds its thread until the door is stopped, so stop() must come before join(). The guard
  // also covers early returns from failed assertions, where destroying a joinable std::thread
  // would end the process.
  struct StopDoor {
    doors::LoopbackDoor& door;
    std::thread& serving;
    ~StopDoor() {
      door.stop();
      serving.join();
    }
  } stop_door{door, serving};

  test::RawClient stream(*port);
  ASSERT_TRUE(stream.send(fmt::format(
      "GET /ipc/events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n\r\n", *port, door.token())));
  // The greeting shows that the stream is open before anything is deleted. What was read is kept
  // in `heard`, so an event arriving early still counts.
  std::string heard = stream.receive_until(": connected", 2000ms);
  httplib::Client client("127.0.0.1", *port);
  client.set_read_timeout(30, 0);
  const httplib::Headers auth{{"Authorization", "Bearer " + door.token()}};
  // Status and body come back as one text, so a single comparison checks both; "204 " with its
  // trailing space is a 204 with an empty body.
  auto post = [&](const std::string& route, const std::string& body) {
    auto answer = client.Post(route, auth, body, "application/json");
    return answer ? fmt::format("{} {}", answer->status, answer->body) : std::string("no answer");
  };

  // In the format string doubled braces stand for single ones, and the id array goes in unquoted,
  // as JSON.
  EXPECT_EQ(
      post("/ipc/invoke", fmt::format(R"({{"cmd":"add_assets_to_collection","args":{{"collectionId":"system:trash",)"
                                      R"("assetIds":{}}}}})",
                                      ids)),
      R"(200 {"ok":null})");
  EXPECT_EQ(post("/ipc/invoke", R"({"cmd":"empty_trash"})"), R"(200 {"ok":3})");
  EXPECT_EQ(test::value(lib.conn(), "SELECT COUNT(*) FROM assets"), "i:0");
  // A second emptying finds nothing; the marker sent after it comes next on the stream.
  EXPECT_EQ(post("/ipc/invoke", R"({"cmd":"empty_trash"})"), R"(200 {"ok":0})");
  // The marker bounds the wait: once it has arrived, a missing second change event is proven
  // without sleeping.
  EXPECT_EQ(post("/ipc/emit", R"({"event":"marker","payload":null})"), "204 ");
  heard += stream.receive_until("event: marker", 3000ms);

  // The whole event is matched, up to the blank line that ends it.
  const std::string changed = "event: orlix-data-changed\ndata: null\n\n";
  const auto first = heard.find(changed);
  ASSERT_NE(first, std::string::npos) << heard;
  // Searching from one past the first hit finds only a further event. `heard` starts at the
  // connection, so moving the assets to the trash must not send one either.
  EXPECT_EQ(heard.find(changed, first + 1), std::string::npos) << heard;
  EXPECT_LT(first, heard.find("event: marker")) << heard;
}
