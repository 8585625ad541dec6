/*
 * Turns queued preview images into stored 'ai' tags on background threads. start_ai_writer makes
 * the channel, keeps its sender in AiState and starts the writer; start_ai_resume copies that
 * sender, so it only has an effect once a writer was started. A task then runs from
 * queue_untagged_assets through the channel to handle_task, which calls the tagger and stores the
 * labels or a failure mark. Both sides share the queued ids and the pending count in AiState,
 * while AiWorkers holds the threads and the flag that ends them.
 */
#include "ai/tag_writer.hpp"

#include <chrono>

#include "ai/events.hpp"
#include "db/file.hpp"
#include "indexer/events.hpp"
#include "shell/command.hpp"
#include "db/sql.hpp"
#include "db/transaction.hpp"
#include "platform/file_ops.hpp"
#include "util/clock.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::ai {

namespace {

using indexer::AiTask;
using indexer::AiState;

// The longest an idle writer waits before it looks at the stop flag again; a stop during a task
// waits for that task.
constexpr auto kStopPoll = std::chrono::milliseconds(100);

// OR IGNORE makes an existing tag no error but inserts nothing, so link_label reads the id with
// kSelectTag instead of taking the last inserted row.
constexpr std::string_view kInsertTag =
    "INSERT OR IGNORE INTO tags (name, tag_type, created_at, deleted) VALUES (?, 'ai', ?, 0)";
constexpr std::string_view kSelectTag = "SELECT id FROM tags WHERE name = ? AND tag_type = 'ai'";
constexpr std::string_view kLink = "INSERT OR IGNORE INTO asset_tags (asset_id, tag_id) VALUES (?, ?)";

// Opens no transaction: both callers have begun one, so a tag row created here is undone when a
// later step fails.
std::expected<void, std::string> link_label(db::Connection& conn, std::int64_t asset_id, const std::string& label) {
  ORLIX_TRY(db::sql::execute(conn, kInsertTag, label, std::max<std::int64_t>(clock::unix_millis(), 0)));
  auto row = ORLIX_TRY(db::sql::first_row(conn, kSelectTag, label));
  ORLIX_TRY(db::sql::execute(conn, kLink, asset_id, row.column_int64(0)));
  return {};
}

// One task: count down, back up when the queue has just run empty, tag, store.
void handle_task(shell::Shell& shell, db::DbPool& pool, const AiTagger& tagger, AiState& state,
                 std::atomic<bool>& backup_done, const AiTask& task) {
  std::int64_t before = 0;
  // `before` takes the count as it was ahead of this task. With three tasks counted it is 3, 2,
  // then 1, so 1 marks the last one, whose backup is made before its own tags are written.
  indexer::add_pending(*state.pending_count, -1, &shell.events(), &before);
  // The flag is tested second, so only an emptied queue can use it up. It stays set when the
  // backup fails: one attempt per writer thread.
  if (before == 1 && !backup_done.exchange(true)) {
    log::out("[AI Worker] 🔒 Queue empty, creating backup...");
    if (auto r = db::back_up_while_running(pool.path()); r)
      log::out("[AI Worker] ✅ Backup created (AI queue empty)");
    else
      log::err("[AI Worker] ⚠️ Backup failed: {}", r.error());
  }

  auto labels = tagger.tag_image(task.preview_path, task.category, task.is_3d);
  if (!labels) log::err("[AI Worker] ⚠️ Failed to tag asset {}: {}", task.asset_id, labels.error());
  auto conn = pool.get();
  if (!conn) {
    log::err("[AI Worker] ⚠️ Failed to store tags for asset {}: {}", task.asset_id, conn.error());
    return;
  }
  // The failure mark is itself an 'ai' tag, so the start-up pass will not select this asset again.
  if (!labels) {
    if (auto r = store_failed_tag(**conn, task.asset_id); !r)
      log::err("[AI Worker] ⚠️ Failed to store tags for asset {}: {}", task.asset_id, r.error());
    return;
  }
  // An empty answer falls back to the category, so the asset still gets an 'ai' tag; for tasks of
  // the start-up pass that is "Unknown".
  std::vector<std::string> tags = labels->empty() ? std::vector<std::string>{task.category} : std::move(*labels);
  if (auto r = store_ai_tags(**conn, task.asset_id, tags); !r) {
    log::err("[AI Worker] ⚠️ Failed to store tags for asset {}: {}", task.asset_id, r.error());
    return;
  }
  (void)shell::emit_event(shell, indexer::kAiTagsAssigned, indexer::AiTagsAssigned{task.asset_id, std::move(tags)});
}

void ai_tag_writer(Channel<AiTask>::Receiver receiver, shell::Shell& shell, std::shared_ptr<db::DbPool> pool,
                   AiTagger tagger, std::shared_ptr<AiState> state, AiWorkers& workers) {
  std::atomic<bool> backup_done{false};
  while (!workers.stopping()) {
    auto task = receiver.recv_for(kStopPoll);
    if (!task) {
      // A closed channel can bring no more tasks and ends the thread; otherwise the loop goes
      // round to check the stop flag.
      if (task.error() == RecvError::Closed) return;
      continue;
    }
    handle_task(shell, *pool, tagger, *state, backup_done, *task);
    // Finished, whatever happened: the asset may be queued again.
    state->queued_ids->erase(task->asset_id);
  }
}

}  // namespace

// The flag is set before the joins, or the threads would not know to end. The handles are moved
// out under the lock and joined outside it, so a slow task does not hold the mutex; a second call
// finds nothing left to join.
void AiWorkers::stop() {
  stop_.store(true);
  std::thread writer;
  std::list<Pass> passes;
  {
    std::lock_guard lock(mutex_);
    writer = std::move(writer_);
    passes.swap(passes_);
  }
  if (writer.joinable()) writer.join();
  for (auto& p : passes)
    if (p.thread.joinable()) p.thread.join();
}

void AiWorkers::adopt_writer(std::thread t) {
  std::lock_guard lock(mutex_);
  writer_ = std::move(t);
}

void AiWorkers::adopt_pass(std::thread t, std::shared_ptr<std::atomic<bool>> done) {
  std::list<Pass> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = passes_.begin(); it != passes_.end();) {
      // Taken before the splice, which moves the node into `finished`; stepping from `it`
      // afterwards would walk the wrong list.
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), passes_, it);
      it = next;
    }
    passes_.push_back(Pass{std::move(t), std::move(done)});
  }
  for (auto& p : finished) p.thread.join();
}

std::expected<void, std::string> store_ai_tags(db::Connection& conn, std::int64_t asset_id,
                                               const std::vector<std::string>& labels) {
  auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  // Only links to 'ai' tags go, an earlier "ai-failed" among them; the tag rows stay. With no
  // labels the asset ends without 'ai' links.
  ORLIX_TRY(db::sql::execute(
      conn, "DELETE FROM asset_tags WHERE asset_id = ? AND tag_id IN (SELECT id FROM tags WHERE tag_type = 'ai')",
      asset_id));
  for (const auto& label : labels) ORLIX_TRY(link_label(conn, asset_id, label));
  return tx.commit();
}

std::expected<void, std::string> store_failed_tag(db::Connection& conn, std::int64_t asset_id) {
  auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  ORLIX_TRY(link_label(conn, asset_id, "ai-failed"));
  return tx.commit();
}

std::expected<void, std::string> start_ai_writer(shell::Shell& shell, std::shared_ptr<db::DbPool> pool,
                                                 AiTagger tagger) {
  auto state = shell.state<AiState>();
  auto workers = shell.state<AiWorkers>();
  // Held to the end of the function, so two starts at once cannot both find the sender empty and
  // run two writers.
  auto guard = state->sender.lock_taking_over();
  if (guard->has_value()) {
    log::out(
        "[Orlix AI] ℹ️ Воркер уже активний — пропускаю повторний старт.");
    return {};
  }
  if (workers->stopping()) return {};
  auto [sender, receiver] = Channel<AiTask>::make();
  try {
    // The sender is stored only after the thread exists: a failed spawn leaves it empty and a
    // later start can try again.
    std::thread t(ai_tag_writer, std::move(receiver), std::ref(shell), std::move(pool), std::move(tagger), state,
                  std::ref(*workers));
    *guard = std::move(sender);
    workers->adopt_writer(std::move(t));
  } catch (const std::system_error&) {
    return std::unexpected("failed to spawn thread");
  }
  return {};
}

void start_ai_resume(shell::Shell& shell, std::shared_ptr<db::DbPool> pool) {
  auto state = shell.state<AiState>();
  auto workers = shell.state<AiWorkers>();
  std::optional<indexer::AiSender> sender;
  {
    auto guard = state->sender.lock_taking_over();
    sender = *guard;
  }
  if (!sender || workers->stopping()) return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread t([&shell, pool, state, sender = std::move(*sender), done, workers]() mutable {
      queue_untagged_assets(sender, shell, *pool, *state->queued_ids, *state->pending_count, workers->stop_flag());
      done->store(true);
    });
    workers->adopt_pass(std::move(t), std::move(done));
  } catch (const std::system_error&) {
    log::err("[Orlix AI] ⚠️ failed to spawn thread");
  }
}

std::size_t queue_untagged_assets(indexer::AiSender& sender, shell::Shell& shell, db::DbPool& pool,
                                  indexer::QueuedIds& queued_ids, indexer::AiPending& pending,
                                  const std::atomic<bool>& stop) {
  auto conn = pool.get();
  if (!conn) return 0;
  auto stmt = (*conn)->prepare(
      "SELECT id, preview_path, project_id, poly_count FROM assets WHERE preview_path IS NOT NULL AND id NOT IN ( "
      "SELECT asset_id FROM asset_tags JOIN tags ON asset_tags.tag_id = tags.id WHERE tags.tag_type = 'ai' )");
  if (!stmt) return 0;
  std::size_t sent = 0;
  for (const db::Statement& row : db::sql::Rows(*stmt)) {
    if (stop.load()) break;
    // A row with another type in one of these columns is passed over, so a NULL poly_count is not
    // read as 0.
    if (row.column_type(0) != db::ColumnType::Integer || row.column_type(1) != db::ColumnType::Text ||
        row.column_type(2) != db::ColumnType::Integer || row.column_type(3) != db::ColumnType::Integer)
      continue;
    const std::int64_t id = row.column_int64(0);
    if (queued_ids.count(id) > 0) continue;
    std::string preview = row.column_text(1);
    if (!platform::metadata_readable(preview)) continue;
    AiTask task{.asset_id = id,
                .preview_path = std::move(preview),
                .project_id = row.column_int64(2),
                .category = "Unknown",
                .is_3d = row.column_int64(3) > 0};
    if (!sender.send(std::move(task))) continue;
    queued_ids.insert(id);
    ++sent;
  }
  if (sent > 0) indexer::add_pending(pending, static_cast<std::int64_t>(sent), &shell.events());
  return sent;
}

}  // namespace orlix::ai
