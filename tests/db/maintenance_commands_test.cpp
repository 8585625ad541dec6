/*
 * Runs the maintenance commands through a shell against a small sample library in a temporary
 * folder and checks what they answer and print. The fixture fills the library first, then opens a
 * pool of one connection and hands it to the shell, so commands and test bodies share that
 * connection. A test that takes a lease must give it back before calling a command, unless the
 * timeout is what it wants to see.
 */
#include <gtest/gtest.h>

#include "app/maintenance_commands.hpp"
#include "command_calls.hpp"
#include "db/pool.hpp"
#include "db_test_util.hpp"
#include "sample_library.hpp"
#include "shell/shell.hpp"
#include "temp_env.hpp"

using namespace orlix;

namespace {

class MaintenanceCommands : public testing::Test {
 protected:
  void SetUp() override {
    {
      db::Connection conn = test::quiet_migrated(dir_ / "orlix.db");
      sample::insert_sample_rows(conn);
    }
    // With one connection, a single held lease exhausts the pool, and the short timeout keeps the
    // resulting failures quick.
    auto pool = db::DbPool::create(dir_ / "orlix.db",
                                   {.max_size = 1, .connection_timeout = std::chrono::milliseconds(200)});
    ASSERT_TRUE(pool) << pool.error();
    pool_ = *pool;
    shell::register_table(sh_, app::maintenance_commands());
    sh_.manage(pool_);
  }

  // The answer (its JSON, or "error: " and the text) and what the call printed.
  std::pair<std::string, std::string> call(const std::string& name, Json args = Json::object()) {
    testing::internal::CaptureStdout();
    auto r = test::call_command(sh_, name, std::move(args));
    std::string out = testing::internal::GetCapturedStdout();
    return {r ? r->dump() : "error: " + r.error(), out};
  }

  // Declared first and so destroyed last, after the shell and the pool that use files in this
  // folder.
  test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  shell::Shell sh_;
};

}  // namespace

TEST_F(MaintenanceCommands, AnswerThePoolErrorWithItsPrefix) {
  // Held for the whole test, so each of the six calls waits out the 200 ms and fails before
  // reaching its own work.
  auto held = pool_->get();
  ASSERT_TRUE(held);
  for (const char* name : {"get_db_stats", "clear_database", "rebuild_fts_index", "cleanup_database", "get_wal_status",
                           "force_wal_checkpoint"}) {
    EXPECT_EQ(call(name).first, "error: Failed to get DB connection from pool: timed out waiting for connection")
        << name;
  }
}

TEST_F(MaintenanceCommands, RebuildAnswersItsCountOrItsFailure) {
  auto [answer, out] = call("rebuild_fts_index");
  EXPECT_EQ(answer, R"j("FTS index recreated successfully (3 assets indexed)")j");
  EXPECT_TRUE(
      out.starts_with("[RebuildFTS] 🔄 Початок ПОВНОЇ перебудови FTS індексу (contentless - rebuild not supported)...\n"
                      "[FTS Recovery] "))
      << out;
  EXPECT_TRUE(out.ends_with("[RebuildFTS] ✅ FTS індекс успішно перебудовано (3 асетів)\n")) << out;

  {
    // The block returns the lease before the next call; otherwise the rebuild would fail on the
    // pool's timeout instead of the missing table.
    auto lease = pool_->get();
    ASSERT_TRUE(lease);
    sample::exec(**lease, "ALTER TABLE assets RENAME TO assets_elsewhere");
  }
  std::tie(answer, out) = call("rebuild_fts_index");
  EXPECT_EQ(answer, "error: Failed to recreate FTS index: Failed to populate FTS: no such table: assets");
  EXPECT_TRUE(
      out.ends_with("[RebuildFTS] ❌ Помилка перебудови FTS індексу: Failed to populate FTS: no such table: assets\n"))
      << out;
}

TEST_F(MaintenanceCommands, CheckpointRequestShowsTheModeAsReceived) {
  struct Case {
    Json args;
    std::string request, answer_start;
  };
  // A missing or null mode falls back to PASSIVE. "Truncate" is accepted in mixed case yet printed
  // as typed, while "full " is refused because the trailing space is not trimmed.
  const Case cases[] = {
      {Json::object(), "PASSIVE", R"({"walFrames":)"},
      {{{"mode", nullptr}}, "PASSIVE", R"({"walFrames":)"},
      {{{"mode", "Truncate"}}, "Truncate", R"({"walFrames":0,"checkpointedFrames":0,"estimatedSizeMb":0.0})"},
      {{{"mode", "full "}},
       "full ",
       R"(error: Invalid checkpoint mode: full . Valid: ["PASSIVE", "FULL", "RESTART", "TRUNCATE"])"},
  };
  for (const Case& c : cases) {
    auto [answer, out] = call("force_wal_checkpoint", c.args);
    EXPECT_TRUE(answer.starts_with(c.answer_start)) << answer;
    EXPECT_TRUE(out.starts_with("[WAL] 🔄 Manual checkpoint requested (mode: " + c.request + ")\n")) << out;
  }
  // A number fails while the arguments are read, so the error names the argument and the command
  // instead of listing the valid modes.
  EXPECT_TRUE(call("force_wal_checkpoint", {{"mode", 3}})
                  .first.starts_with("error: invalid args `mode` for command `force_wal_checkpoint`"));
}
