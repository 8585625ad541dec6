// The indexing commands through the dispatcher, over a real pool.
#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "db/pool.hpp"
#include "indexer/ai_queue.hpp"
#include "indexer/commands.hpp"
#include "indexer/focused_watcher.hpp"
#include "indexer/index_queue.hpp"
#include "indexer_fixture.hpp"
#include "registry/pending_writes.hpp"
#include "shell/command.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// Each test gets a shell with its managed state and the table of indexing commands, so commands
// are reached by name through call_command. What they write through the pool is read back through
// the base fixture's own connection to the library.
class IndexingCommands : public test::IndexerLibrary {
 protected:
  IndexingCommands() {
    auto pool = *db::DbPool::create(app_data.orlix_dir() / "orlix.db", {.max_size = 3});
    shell.manage(pool);
    shell.manage(std::make_shared<indexer::AiState>());
    queue = indexer::start_index_queue(pool);
    shell.manage(queue);
    shell.manage(std::make_shared<indexer::WatcherState>(indexer::FocusedWatcher::create(shell)));
    shell::register_table(shell, indexer::indexer_commands());
  }
  // The destructor body runs before any member is destroyed, so the queue is stopped while the
  // shell and the state it manages still exist.
  ~IndexingCommands() override { queue->stop(); }

  shell::Shell shell{8};
  std::shared_ptr<indexer::IndexQueue> queue;
};

TEST_F(IndexingCommands, ARescanFirstFinishesAQueuedIdWrite) {
  auto game = make_project("Game");
  write_record(game, "a.json", test::record("A", "/Game/A"));
  testing::internal::CaptureStdout();
  auto first = test::call_command(shell, "index_project", {{"projectPath", game.string()}, {"projectName", "Game"}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["inserted"], 1);
  // A write that failed earlier (the file was locked) waits in the queue.
  const std::string uuid = value("SELECT uuid FROM projects").substr(2);
  // value() puts the type before the result, as in "i:0", so substr(2) leaves the bare id for
  // stoll.
  ASSERT_TRUE(registry::add_pending_uuid_write(conn, std::stoll(value("SELECT id FROM projects").substr(2)), uuid,
                                               game.string(), std::string("locked")));
  // The record has not changed since the first call, so it counts as skipped; the same call also
  // retries the queued write.
  auto second = test::call_command(shell, "index_project", {{"projectPath", game.string()}, {"projectName", "Game"}});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["skipped"], 1);
  EXPECT_NE(out.find("[index_project] 📝 Pending UUID writes: 1 success, 0 failed"), std::string::npos) << out;
  // A write that succeeds takes its row out of the queue, so a third call would find nothing to
  // retry.
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_uuid_writes"), "i:0");
}

TEST_F(IndexingCommands, RefusedArgumentsAndUnknownProjects) {
  const struct {
    const char* command;
    Json args;
    std::string expected;
  } cases[] = {
      {"index_project", {{"projectPath", ""}, {"projectName", "X"}}, "Invalid project path"},
      {"index_project", {{"projectPath", "/"}, {"projectName", "X"}}, "Invalid project path"},
      {"catch_up_project", {{"projectId", 42}}, "Project not found: Query returned no rows"},
      {"switch_focused_project", {{"projectPath", "/"}}, "Invalid project path"},
  };
  std::vector<std::string> got;
  // Errors are gathered while stdout is captured and compared only afterwards, so that the report
  // of a mismatch reaches the real stdout.
  testing::internal::CaptureStdout();
  for (const auto& c : cases) got.push_back(test::error_of(test::call_command(shell, c.command, c.args)));
  (void)testing::internal::GetCapturedStdout();
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].expected) << cases[i].command;
}

}  // namespace
