// The AI tag writer, the start-up pass and the re-tagging commands, over a real library with
// the tiny model: black previews score no label (the task's category becomes the tag), white
// ones score four labels from the general list or "metal" from the materials list.
#include <filesystem>

#include <gtest/gtest.h>

#include "ai_fixture.hpp"
#include "command_calls.hpp"
#include "db/file.hpp"
#include "db/sql.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

using Labels = std::vector<std::string>;
const Labels kWhite = {"blue", "bright", "green", "red"};  // sorted, as `ai_tags` lists them

class Writer : public test::AiLibrary {
 protected:
  std::string preview(const std::string& name, test::Rgb colour) {
    auto p = previews / (name + ".bmp");
    test::write_solid(p, colour);
    return p.string();
  }
  indexer::AiSender sender() { return **indexer::clone_sender(*ai_state, ""); }
  void send(std::int64_t id, const std::string& preview_path, const std::string& category = "Unknown",
            bool is_3d = true) {
    ASSERT_TRUE(sender().send(indexer::AiTask{id, preview_path, project_id, category, is_3d}));
    ai_state->queued_ids->insert(id);
  }
  bool assigned(std::size_t n) {
    return events.wait_for([n](const test::EventLog& l) { return l.count("ai_tags_assigned") >= n; });
  }
  // Waits until the writer has finished every queued task.
  bool drained() {
    for (int i = 0; i < 400 && !ai_state->queued_ids->empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return ai_state->queued_ids->empty();
  }
  std::vector<std::int64_t> statuses() {
    std::vector<std::int64_t> out;
    for (const auto& p : events.payloads("ai_queue_status")) out.push_back(p.get<std::int64_t>());
    return out;
  }
};

TEST_F(Writer, CountsDownAndBacksUpOnceWhenTheQueueRunsEmpty) {
  const auto a = add_asset("A", preview("a", {255, 0, 0}));
  const auto b = add_asset("B", preview("b", {255, 0, 0}));
  const auto c = add_asset("C", preview("c", {255, 0, 0}));
  testing::internal::CaptureStdout();
  start_writer();
  // A producer that counted its three tasks before the writer took the first.
  ai_state->pending_count->store(3);
  send(a, preview("a", {255, 0, 0}));
  send(b, preview("b", {255, 0, 0}));
  send(c, preview("c", {255, 0, 0}));
  ASSERT_TRUE(assigned(3));
  // A later batch that empties the queue again makes no second backup.
  ai_state->pending_count->store(1);
  send(a, preview("a", {255, 0, 0}));
  ASSERT_TRUE(assigned(4));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(statuses(), (std::vector<std::int64_t>{2, 1, 0, 0}));
  std::size_t backups = 0;
  for (auto pos = out.find("[AI Worker] 🔒 Queue empty, creating backup..."); pos != std::string::npos;
       pos = out.find("[AI Worker] 🔒 Queue empty, creating backup...", pos + 1))
    ++backups;
  EXPECT_EQ(backups, 1u) << out;
  EXPECT_NE(out.find("[AI Worker] ✅ Backup created (AI queue empty)"), std::string::npos) << out;
  // The copy was made before the third asset was tagged: it holds the first two only. It waits
  // beside the library for the next start's check; the checked backup is left as it was.
  EXPECT_FALSE(std::filesystem::exists(db::backup_path_for(lib.file())));
  auto backup = test::open_db(db::pending_backup_path_for(lib.file()));
  EXPECT_EQ(test::value(backup, "SELECT COUNT(DISTINCT asset_id) FROM asset_tags"), "i:2");
}

TEST_F(Writer, ATaskTakenBeforeItWasCountedShowsZero) {
  const auto a = add_asset("A", preview("a", {255, 0, 0}));
  start_writer();
  send(a, preview("a", {255, 0, 0}));
  ASSERT_TRUE(assigned(1));
  EXPECT_EQ(statuses(), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(ai_state->pending_count->load(), -1);
  // The producer counts afterwards: the count is right again, never shown below zero.
  indexer::add_pending(*ai_state->pending_count, 1, &shell.events());
  EXPECT_EQ(statuses(), (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(ai_state->pending_count->load(), 0);
}

TEST_F(Writer, ReplacesAiLinksOnlyAndRecordsFailures) {
  const auto a = add_asset("A", preview("a", {255, 0, 0}));
  const auto b = add_asset("B", previews.path().string() + "/missing.png");
  exec("INSERT INTO tags (name, tag_type, created_at) VALUES ('old', 'ai', 0), ('ai-failed', 'ai', 0), "
       "('mine', 'user', 0), ('red', 'ai', 0)");
  exec("UPDATE tags SET deleted = 1 WHERE name = 'red'");
  for (auto id : {a, b})
    exec("INSERT INTO asset_tags (asset_id, tag_id) SELECT " + std::to_string(id) +
         ", id FROM tags WHERE name IN ('old', 'ai-failed', 'mine')");
  testing::internal::CaptureStderr();
  start_writer();
  send(a, preview("a", {255, 0, 0}));
  send(b, previews.path().string() + "/missing.png");
  ASSERT_TRUE(drained());
  const std::string err = testing::internal::GetCapturedStderr();
  // Re-tagged: every 'ai' link replaced (ai-failed too), the user's tag kept; the soft-deleted
  // 'ai' tag "red" is linked as it is.
  EXPECT_EQ(ai_tags(a), Labels{"red"});
  EXPECT_EQ(value("SELECT COUNT(*) FROM asset_tags at JOIN tags t ON t.id = at.tag_id WHERE t.name = 'mine' AND "
                  "at.asset_id = " +
                  std::to_string(a)),
            "i:1");
  EXPECT_EQ(value("SELECT deleted FROM tags WHERE name = 'red'"), "i:1");
  // Failed: the old 'ai' tags stay, ai-failed is there, no event.
  EXPECT_EQ(ai_tags(b), (Labels{"ai-failed", "old"}));
  EXPECT_NE(err.find("[AI Worker] ⚠️ Failed to tag asset " + std::to_string(b) + ": Failed to open image: "),
            std::string::npos)
      << err;
  auto assigned_events = events.payloads("ai_tags_assigned");
  ASSERT_EQ(assigned_events.size(), 1u);
  EXPECT_EQ(assigned_events[0].dump(), R"({"assetId":)" + std::to_string(a) + R"(,"tags":["red"]})");
}

TEST_F(Writer, AFailingStatementKeepsTheOldTagsAndEmitsNothing) {
  const auto a = add_asset("A", preview("a", {255, 255, 255}));
  exec("INSERT INTO tags (name, tag_type, created_at) VALUES ('old', 'ai', 0)");
  exec("INSERT INTO asset_tags (asset_id, tag_id) SELECT " + std::to_string(a) + ", id FROM tags WHERE name = 'old'");
  // The third label's insert fails. Made through a pooled connection: the library's own
  // connections then see the schema change as the writer's will.
  {
    auto conn = pool->get();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((**conn).exec("CREATE TRIGGER refuse_bright BEFORE INSERT ON tags WHEN NEW.name = 'bright' BEGIN "
                              "SELECT RAISE(ABORT, 'refused for the test'); END"));
  }
  testing::internal::CaptureStderr();
  start_writer();
  send(a, preview("a", {255, 255, 255}));
  ASSERT_TRUE(drained());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ai_tags(a), Labels{"old"});
  EXPECT_EQ(value("SELECT COUNT(*) FROM tags WHERE name IN ('blue', 'green')"), "i:0");
  EXPECT_EQ(events.count("ai_tags_assigned"), 0u);
  EXPECT_NE(err.find("[AI Worker] ⚠️ Failed to store tags for asset " + std::to_string(a) + ": "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("refused for the test"), std::string::npos) << err;
}

TEST_F(Writer, ADeletedAssetLeavesNoStrayTags) {
  const auto a = add_asset("A", preview("a", {255, 0, 0}));
  exec("DELETE FROM assets WHERE id = " + std::to_string(a));
  testing::internal::CaptureStderr();
  start_writer();
  send(a, preview("a", {255, 0, 0}));
  ASSERT_TRUE(drained());
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(value("SELECT COUNT(*) FROM tags"), "i:0");
  EXPECT_EQ(events.count("ai_tags_assigned"), 0u);
}

TEST_F(Writer, StartUpPassQueuesUntaggedAssetsWithPreviews) {
  const auto plain = add_asset("Plain", preview("plain", {0, 0, 0}));
  const auto failed_only = add_asset("FailedOnly", preview("f", {0, 0, 0}));
  const auto queued = add_asset("Queued", preview("q", {0, 0, 0}));
  add_asset("NoFile", previews.path().string() + "/gone.png");
  add_asset("NoPreview", "");
  const auto null_poly = add_asset("NullPoly", preview("n", {0, 0, 0}));
  exec("UPDATE assets SET poly_count = NULL WHERE id = " + std::to_string(null_poly));
  exec("INSERT INTO tags (name, tag_type, created_at) VALUES ('ai-failed', 'ai', 0)");
  exec("INSERT INTO asset_tags (asset_id, tag_id) SELECT " + std::to_string(failed_only) + ", id FROM tags");
  ai_state->queued_ids->insert(queued);

  // Tagging off: nothing happens.
  ai::start_ai_resume(shell, pool);
  EXPECT_EQ(events.count("ai_queue_status"), 0u);

  start_writer();
  auto [tx, rx] = Channel<indexer::AiTask>::make();
  std::atomic<bool> stop{false};
  EXPECT_EQ(ai::queue_untagged_assets(tx, shell, *pool, *ai_state->queued_ids, *ai_state->pending_count, stop), 1u);
  auto task = rx.try_recv();
  ASSERT_TRUE(task);
  EXPECT_EQ(task->asset_id, plain);
  EXPECT_EQ(task->category, "Unknown");
  EXPECT_FALSE(rx.try_recv());
  EXPECT_EQ(statuses(), (std::vector<std::int64_t>{1}));

  // Through the writer: no label scored, so the category is the tag.
  ai_state->queued_ids->erase(plain);
  ai_state->pending_count->store(0);
  ai::start_ai_resume(shell, pool);
  ASSERT_TRUE(assigned(1));
  EXPECT_EQ(ai_tags(plain), Labels{"Unknown"});
}

TEST_F(Writer, SecondWriterStartIsRefusedAndTheFirstKeepsWorking) {
  start_writer();
  testing::internal::CaptureStdout();
  start_writer();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(
      out.find(
          "[Orlix AI] ℹ️ Воркер уже активний — пропускаю повторний старт."),
      std::string::npos)
      << out;
  const auto a = add_asset("A", preview("a", {255, 0, 0}));
  send(a, preview("a", {255, 0, 0}));
  ASSERT_TRUE(assigned(1));
}

class Retag : public Writer {};

TEST_F(Retag, RefusedWhileTaggingIsOff) {
  const struct {
    const char* command;
    Json args;
    const char* error;
  } cases[] = {
      {"force_reindex_ai", {{"projectId", 1}}, "AI module is disabled or model files are missing"},
      {"force_reindex_assets",
       {{"assetIds", {1}}, {"projectId", 1}},
       "AI module is disabled or model files are missing"},
      {"ai_tag_by_filter", {{"request", Json::object()}}, "AI tagging module is disabled or not initialized"},
  };
  for (const auto& c : cases) EXPECT_EQ(test::error_of(test::call_command(shell, c.command, c.args)), c.error);
  ai_state->sender.poison();
  testing::internal::CaptureStderr();
  EXPECT_EQ(test::error_of(test::call_command(shell, "force_reindex_ai", {{"projectId", 1}})),
            "Poisoned lock in ai_state.sender");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[AI Reindex] ⚠️ Failed to acquire lock on ai_state.sender (poisoned lock)"),
            std::string::npos);
}

TEST_F(Retag, CategoryAndThreeDRules) {
  const auto other = add_asset("Other", preview("black", {0, 0, 0}), 0, "Texture2D", std::nullopt);
  const auto anim = add_asset("Anim", preview("white", {255, 255, 255}), 0, "AnimSequence", "Animations");
  const auto mesh = add_asset("Mesh", preview("white", {255, 255, 255}), 0, "StaticMesh", "Meshes");
  const auto poly = add_asset("Poly", preview("white", {255, 255, 255}), 12, "StaticMesh", "Meshes");
  add_asset("Empty", "");
  exec("UPDATE assets SET preview_path = '' WHERE name = 'Empty'");
  start_writer();
  testing::internal::CaptureStdout();
  auto n = test::call_command(shell, "force_reindex_ai", {{"projectId", project_id}});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 4);
  ASSERT_TRUE(assigned(4));
  EXPECT_EQ(ai_tags(other), Labels{"Other"});
  EXPECT_EQ(ai_tags(anim), kWhite);  // 3-D by its type's word
  EXPECT_EQ(ai_tags(mesh), Labels{"metal"});
  EXPECT_EQ(ai_tags(poly), kWhite);
  ASSERT_TRUE(drained());

  // By filter: the category is the type as stored, 3-D by poly count alone.
  // The asset whose preview path is empty is queued too (only NULL is skipped); its tagging fails.
  auto f = test::call_command(shell, "ai_tag_by_filter", {{"request", Json::object()}});
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(*f, 5);
  ASSERT_TRUE(assigned(8));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(drained());
  (void)testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ai_tags(other), Labels{"Texture2D"});
  EXPECT_EQ(ai_tags(anim), Labels{"metal"});
  EXPECT_EQ(ai_tags(poly), kWhite);
  EXPECT_NE(out.find("[AI] 🤖 Bulk tagging requested for 5 assets"), std::string::npos) << out;
  EXPECT_NE(out.find("[AI] ✅ Queued 5 tasks (skipped 0 already in queue)"), std::string::npos) << out;
}

TEST_F(Retag, QueuedIdsAreSkippedUntilFinished) {
  const auto a = add_asset("A", preview("a", {255, 0, 0}));
  const auto b = add_asset("B", preview("b", {255, 0, 0}));
  start_writer();
  ai_state->queued_ids->insert(a);  // still waiting from another producer
  auto n = test::call_command(shell, "force_reindex_assets", {{"assetIds", {a, 999, b}}, {"projectId", project_id}});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1);
  ASSERT_TRUE(assigned(1));
  ai_state->queued_ids->erase(a);
  ASSERT_TRUE(drained());
  // Finished: both can be queued again.
  n = test::call_command(shell, "force_reindex_assets", {{"assetIds", {a, b}}, {"projectId", project_id}});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2);
  ASSERT_TRUE(assigned(3));
  EXPECT_EQ(test::call_command(shell, "force_reindex_assets", {{"assetIds", Json::array()}, {"projectId", project_id}}),
            Json(0));
}

TEST_F(Retag, ClearRemovesEveryAiTagAndLink) {
  EXPECT_EQ(test::call_command(shell, "clear_ai_tags"), Json("Cleared 0 tags and 0 asset links"));
  const auto a = add_asset("A", preview("a", {255, 0, 0}));
  exec("INSERT INTO tags (name, tag_type, created_at, deleted) VALUES ('x', 'ai', 0, 1), ('y', 'ai', 0, 0), "
       "('ai-failed', 'ai', 0, 0), ('mine', 'user', 0, 0)");
  exec("INSERT INTO asset_tags (asset_id, tag_id) SELECT " + std::to_string(a) + ", id FROM tags WHERE name != 'x'");
  EXPECT_EQ(test::call_command(shell, "clear_ai_tags"), Json("Cleared 3 tags and 2 asset links"));
  EXPECT_EQ(value("SELECT group_concat(name) FROM tags"), "t:mine");
  EXPECT_EQ(value("SELECT COUNT(*) FROM asset_tags"), "i:1");
}

}  // namespace
