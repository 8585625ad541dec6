// A write sent through the loopback door while a long change of memberships, sent through the
// door as the page sends it, holds the library's write lock: the write waits for its turn and
// answers ok, and the change ends whole. Changes queued behind it hold nothing the page's other
// calls need.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db_test_util.hpp"
#include "doors/serve.hpp"
#include "library.hpp"
#include "organize/collections.hpp"
#include "organize/commands.hpp"
#include "organize/long_change.hpp"
#include "sample_library.hpp"
#include "shell/command.hpp"
#include "temp_env.hpp"

using namespace orlix;

namespace {

// What every connection opened while `Hooks` lives can do: `hold_part()` runs `on_hold` (from a
// trigger, inside the change's transaction), and the start of an insert into `collections` is
// noted in `write_started`.
struct HookState {
  std::function<void()> on_hold;
  std::atomic<bool> write_started = false;
};
HookState* g_hooks = nullptr;

void hold_part(sqlite3_context* ctx, int, sqlite3_value**) {
  if (g_hooks != nullptr && g_hooks->on_hold) std::exchange(g_hooks->on_hold, nullptr)();
  sqlite3_result_null(ctx);
}

int note_write(unsigned, void*, void* stmt, void*) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (g_hooks != nullptr && sql != nullptr && std::string_view(sql).starts_with("INSERT INTO collections"))
    g_hooks->write_started = true;
  return 0;
}

int add_hooks(sqlite3* db, const char**, const void*) {
  sqlite3_create_function(db, "hold_part", 0, SQLITE_UTF8, nullptr, hold_part, nullptr, nullptr);
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, note_write, nullptr);
  return SQLITE_OK;
}

class Hooks {
 public:
  Hooks() {
    g_hooks = &state;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(add_hooks));
  }
  ~Hooks() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(add_hooks));
    g_hooks = nullptr;
  }
  HookState state;
};

// Every asset's id as a JSON array, in id order.
std::string all_ids_json(db::Connection& conn) {
  return test::value(conn, "SELECT json_group_array(id) FROM (SELECT id FROM assets ORDER BY id)").substr(2);
}

// A move to the Trash stops inside its first part, its write lock held, at the 501st asset: the
// trigger calls `hold_part()`, which runs `Hooks`' `on_hold`.
void hold_first_part(db::Connection& conn) {
  sample::exec(conn, fmt::format("CREATE TRIGGER hold_first_part AFTER INSERT ON asset_collections WHEN "
                                 "NEW.collection_id = 'system:trash' AND NEW.asset_id = {} BEGIN SELECT "
                                 "hold_part(); END",
                                 test::value(conn, "SELECT id FROM assets ORDER BY id LIMIT 1 OFFSET 500").substr(2)));
}

// The loopback door over `shell`, served on a thread of its own until `stop`, and a caller that
// posts one command through it and answers "status body" (or why nothing came back).
class ServedDoor {
 public:
  explicit ServedDoor(shell::Shell& shell) : door_(shell, files_, doors::ServeOptions{}) {
    port_ = door_.bind();
    if (port_) serving_ = std::thread([this] { door_.run(); });
  }
  ~ServedDoor() { stop(); }
  ServedDoor(const ServedDoor&) = delete;
  ServedDoor& operator=(const ServedDoor&) = delete;

  bool bound() const { return port_.has_value(); }
  std::string post(const std::string& body) {
    httplib::Client client("127.0.0.1", *port_);
    client.set_read_timeout(120, 0);
    auto answer = client.Post("/ipc/invoke", {{"Authorization", "Bearer " + door_.token()}}, body, "application/json");
    return answer ? fmt::format("{} {}", answer->status, answer->body)
                  : "no answer: " + httplib::to_string(answer.error());
  }
  void stop() {
    if (!serving_.joinable()) return;
    door_.stop();
    serving_.join();
  }

 private:
  const doors::EmbeddedTable files_{};
  doors::LoopbackDoor door_;
  std::expected<int, std::string> port_ = std::unexpected(std::string("not bound"));
  std::thread serving_;
};

}  // namespace

TEST(LongChangeThroughTheDoor, AWriteMadeMeanwhileWaitsItsTurnAndAnswersOk) {
  test::FreshLibrary lib;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(organize::ensure_system_collections(lib.conn()));
  testing::internal::GetCapturedStdout();
  // More ids than one transaction takes, so that the change is cut into parts.
  sample::insert_bulk_assets(lib.conn(), 3000);
  const std::string ids_json = all_ids_json(lib.conn());
  // The change stops inside its first part, the write lock held, until the write has begun.
  hold_first_part(lib.conn());

  Hooks hooks;
  shell::Shell shell{8};
  shell.manage(lib.open_pool());
  shell::register_table(shell, organize::organize_commands());
  ServedDoor door(shell);
  ASSERT_TRUE(door.bound());
  auto post = [&](const std::string& body) { return door.post(body); };

  std::string written;
  std::thread writer;
  hooks.state.on_hold = [&] {
    writer = std::thread([&] { written = post(R"({"cmd":"create_collection","args":{"name":"Made meanwhile"}})"); });
    // A bound on the wait, not a measure: the write starts within moments.
    for (int i = 0; i < 60000 && !hooks.state.write_started; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const std::string changed = post(fmt::format(
      R"({{"cmd":"add_assets_to_collection","args":{{"collectionId":"system:trash","assetIds":{}}}}})", ids_json));
  if (writer.joinable()) writer.join();
  door.stop();

  EXPECT_TRUE(hooks.state.write_started) << "the change never reached the held part";
  EXPECT_EQ(changed, R"(200 {"ok":null})");
  EXPECT_TRUE(written.starts_with(R"(200 {"ok":{)")) << written;
  EXPECT_NE(written.find(R"("name":"Made meanwhile")"), std::string::npos) << written;
  EXPECT_EQ(test::value(lib.conn(), "SELECT COUNT(*) FROM assets WHERE in_trash = 1"), "i:3000");
  EXPECT_EQ(test::value(lib.conn(), "SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'system:trash'"),
            "i:3000");
  EXPECT_EQ(test::value(lib.conn(), "SELECT COUNT(*) FROM collections WHERE name = 'Made meanwhile'"), "i:1");
}

// Big actions queued behind a running one (several tabs, or drops in a row) wait for their turn
// holding no connection of the library's pool: short calls sent while sixteen wait, more than the
// pool has connections, all answer. One more change is refused at once with the queue's text, and
// once the running change ends every queued one runs in turn and answers ok.
TEST(LongChangeThroughTheDoor, QueuedChangesHoldNoConnectionAndPastTheBoundAreRefused) {
  test::FreshLibrary lib;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(organize::ensure_system_collections(lib.conn()));
  testing::internal::GetCapturedStdout();
  sample::insert_bulk_assets(lib.conn(), 3000);
  sample::exec(lib.conn(), "INSERT INTO collections (id, name, order_index, type, is_system, created_at, updated_at) "
                           "VALUES ('keep', 'Keep', 0, 'user', 0, 1, 1)");
  const std::string ids_json = all_ids_json(lib.conn());
  hold_first_part(lib.conn());

  Hooks hooks;
  shell::Shell shell{64};
  shell.manage(lib.open_pool({.max_size = 4}));
  shell::register_table(shell, organize::organize_commands());
  std::atomic<int> waiting = 0;
  (void)shell.events().listen("assets_change_progress", [&](const Json& p) {
    if (p.contains("waitsFor")) ++waiting;
  });
  ServedDoor door(shell);
  ASSERT_TRUE(door.bound());
  auto post = [&](const std::string& body) { return door.post(body); };
  auto change = [&](const char* collection, const std::string& id) {
    return post(fmt::format(
        R"({{"cmd":"add_assets_to_collection","args":{{"collectionId":"{}","assetIds":{},"changeId":"{}"}}}})",
        collection, ids_json, id));
  };
  // Bounds on the waits, not measures.
  auto wait_for = [](const std::function<bool()>& done) {
    for (int i = 0; i < 30000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };

  std::atomic<bool> held = false, release = false;
  hooks.state.on_hold = [&] {
    held = true;
    wait_for([&] { return release.load(); });
  };
  std::string first;
  std::thread running([&] { first = change("system:trash", "first"); });
  ASSERT_TRUE(wait_for([&] { return held.load(); }));
  const int queued_count = static_cast<int>(organize::kMostWaitingChanges);
  std::vector<std::string> queued(queued_count);
  std::vector<std::thread> queue;
  for (int i = 0; i < queued_count; ++i)
    queue.emplace_back([&, i] { queued[i] = change("keep", fmt::format("q{}", i)); });
  EXPECT_TRUE(wait_for([&] { return waiting == queued_count; })) << waiting << " changes told they wait";

  EXPECT_EQ(change("keep", "one more"),
            fmt::format(R"(200 {{"err":"{}"}})", organize::queue_full_text(organize::kMostWaitingChanges)));
  std::vector<std::string> short_answers(8);
  std::vector<std::thread> short_calls;
  for (std::size_t i = 0; i < short_answers.size(); ++i)
    short_calls.emplace_back([&, i] { short_answers[i] = post(R"({"cmd":"list_collections","args":{}})"); });
  for (std::thread& t : short_calls) t.join();
  for (const std::string& answer : short_answers) EXPECT_TRUE(answer.starts_with(R"(200 {"ok":[)")) << answer;

  release = true;
  running.join();
  for (std::thread& t : queue) t.join();
  door.stop();
  EXPECT_EQ(first, R"(200 {"ok":null})");
  for (const std::string& answer : queued) EXPECT_EQ(answer, R"(200 {"ok":null})");
  EXPECT_EQ(test::value(lib.conn(), "SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'system:trash'"),
            "i:3000");
  EXPECT_EQ(test::value(lib.conn(), "SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'keep'"), "i:3000");
}
