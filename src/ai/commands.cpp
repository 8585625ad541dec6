/*
 * Puts assets on the AI tagging queue, clears AI tags and fetches the model. The three tagging
 * commands first clone the sender, so they refuse before touching the database while tagging is
 * off; then they read asset rows and send a task for ids not yet in queued_ids. That set and the
 * pending counter are shared through AiState. A finished download builds a tagger and starts the
 * writer and the resume pass without a restart. Handlers return a result or an error text, and the
 * command table at the end binds them to their names.
 */
#include "ai/commands.hpp"

#include <atomic>

#include "ai/ai_tagger.hpp"
#include "ai/events.hpp"
#include "ai/resource_manager.hpp"
#include "ai/tag_writer.hpp"
#include "db/sql.hpp"
#include "db/transaction.hpp"
#include "indexer/ai_queue.hpp"
#include "indexer/events.hpp"
#include "library/asset_loader.hpp"
#include "library/query_request.hpp"
#include "platform/known_folders.hpp"
#include "util/ascii.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::ai {

namespace {

using indexer::AiSender;
using indexer::AiState;
using indexer::AiTask;

constexpr const char* kReindexDisabled = "AI module is disabled or model files are missing";
constexpr const char* kFilterDisabled = "AI tagging module is disabled or not initialized";
constexpr std::string_view k3dWords[] = {"anim", "skeletal", "blueprint", "level", "phys"};

// queue_reindex_row and readable_reindex_row read these columns by position, 0 to 4, so a change
// of order must be made in all three places.
constexpr std::string_view kReindexColumns =
    "SELECT id, preview_path, asset_group, asset_type, poly_count FROM assets ";

// The sending end, or the command's refusal while tagging is off.
std::expected<AiSender, std::string> sender_of(AiState& state, std::string_view site, const char* disabled) {
  // Two layers: ORLIX_TRY passes on a lock failure, while an empty optional means tagging is off
  // and yields the caller's own text.
  auto sender = ORLIX_TRY(indexer::clone_sender(state, site));
  if (!sender) return std::unexpected(disabled);
  return std::move(*sender);
}

// A positive polygon count settles it; otherwise the type text decides, so "SkeletalMesh" with 0
// polygons is 3-D and "Texture2D" is not.
bool is_3d_kind(std::int64_t poly_count, std::string_view asset_type) {
  if (poly_count > 0) return true;
  const std::string lower = ascii::to_lower(asset_type);
  for (auto word : k3dWords)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// Queues one row of the re-index statement; answers whether it was sent.
bool queue_reindex_row(const db::Statement& row, std::int64_t project_id, AiSender& sender, AiState& state) {
  const std::int64_t id = row.column_int64(0);
  // An id already marked is skipped, which also drops a repeated id within one request while the
  // mark stands.
  if (state.queued_ids->count(id) > 0) return false;
  AiTask task{.asset_id = id,
              .preview_path = row.column_text(1),
              .project_id = project_id,
              .category = row.column_is_null(2) ? std::string("Other") : row.column_text(2),
              .is_3d = is_3d_kind(row.column_is_null(4) ? 0 : row.column_int64(4),
                                  row.column_is_null(3) ? "" : row.column_text(3))};
  // The id is marked and counted after a successful send, so a closed channel leaves no mark that
  // would block a later try.
  if (!sender.send(std::move(task))) return false;
  state.queued_ids->insert(id);
  indexer::add_pending(*state.pending_count, 1);
  return true;
}

// The values of a row of the re-index statement are of the types it reads.
bool readable_reindex_row(const db::Statement& row) {
  using db::ColumnType;
  auto text_or_null = [&](int i) { return row.column_type(i) == ColumnType::Text || row.column_is_null(i); };
  return row.column_type(0) == ColumnType::Integer && row.column_type(1) == ColumnType::Text && text_or_null(2) &&
         text_or_null(3) && (row.column_type(4) == ColumnType::Integer || row.column_is_null(4));
}

// The per-row calls to add_pending pass no event sink; this adds 0 with the sink, once per
// command, and does nothing when no task was sent.
void announce(shell::Shell& shell, AiState& state, std::int64_t queued) {
  if (queued > 0) indexer::add_pending(*state.pending_count, 0, &shell.events());
}

std::expected<std::int64_t, std::string> force_reindex_ai(shell::Call& call, std::int64_t project_id) {
  auto state = call.shell.state<AiState>();
  AiSender sender = ORLIX_TRY(sender_of(*state, "AI Reindex", kReindexDisabled));
  return shell::with_connection(
      call,
      [&](db::Connection& conn) -> std::expected<std::int64_t, std::string> {
        auto st = ORLIX_TRY(db::sql::prepare_bound(
            conn,
            std::string(kReindexColumns) + "WHERE project_id = ? AND preview_path IS NOT NULL AND preview_path != ''",
            project_id));
        std::int64_t queued = 0;
        db::sql::Rows rows(st);
        // Rows with a wrong column type are skipped here and the scan goes on; the answer counts
        // sent tasks, not matching rows.
        for (const db::Statement& row : rows)
          if (readable_reindex_row(row) && queue_reindex_row(row, project_id, sender, *state)) ++queued;
        announce(call.shell, *state, queued);
        return queued;
      },
      shell::PoolError::Bare);
}

std::expected<std::int64_t, std::string> force_reindex_assets(shell::Call& call, std::vector<std::int64_t> asset_ids,
                                                              std::int64_t project_id) {
  auto state = call.shell.state<AiState>();
  AiSender sender = ORLIX_TRY(sender_of(*state, "AI Reindex", kReindexDisabled));
  return shell::with_connection(
      call,
      [&](db::Connection& conn) -> std::expected<std::int64_t, std::string> {
        auto st = ORLIX_TRY(conn.prepare(std::string(kReindexColumns) +
                                         "WHERE id = ? AND preview_path IS NOT NULL AND preview_path != ''"));
        std::int64_t queued = 0;
        for (std::int64_t id : asset_ids) {
          // The statement is reused, so it is reset before the next id is bound.
          st.reset();
          st.bind(1, id);
          // No row means an unknown id or one without a preview; it is passed over.
          if (!ORLIX_TRY(st.step())) continue;
          // Unlike the project-wide command, which skips such a row, this one ends with an error.
          if (!readable_reindex_row(st)) return std::unexpected(std::string("Invalid column type in the asset row"));
          if (queue_reindex_row(st, project_id, sender, *state)) ++queued;
        }
        announce(call.shell, *state, queued);
        return queued;
      },
      shell::PoolError::Bare);
}

std::expected<std::int64_t, std::string> ai_tag_by_filter(shell::Call& call, library::PageRequest request) {
  auto state = call.shell.state<AiState>();
  // The empty site keeps clone_sender from logging a lock failure; the caller still gets the
  // error.
  AiSender sender = ORLIX_TRY(sender_of(*state, "", kFilterDisabled));
  auto rows = ORLIX_TRY(
      shell::with_connection(call, [&](db::Connection& conn) { return library::get_assets_for_ai(conn, request); }));
  if (rows.empty()) return 0;
  log::out("[AI] 🤖 Bulk tagging requested for {} assets", rows.size());
  std::int64_t queued = 0;
  for (auto& row : rows) {
    if (state->queued_ids->count(row.asset_id) > 0 || !row.preview_path) continue;
    // The category here is asset_type and polygons alone decide is_3d, while the re-index commands
    // take asset_group and also look at the type words.
    AiTask task{.asset_id = row.asset_id,
                .preview_path = std::move(*row.preview_path),
                .project_id = row.project_id,
                .category = row.asset_type,
                .is_3d = row.poly_count > 0};
    if (!sender.send(std::move(task))) {
      log::err("[AI] ❌ Failed to send task (channel closed)");
      // A closed channel would refuse the rest too; the tasks sent so far stay queued and are
      // counted in the answer.
      break;
    }
    state->queued_ids->insert(row.asset_id);
    indexer::add_pending(*state->pending_count, 1);
    ++queued;
  }
  log::out("[AI] ✅ Queued {} tasks (skipped {} already in queue)", queued,
           std::max<std::int64_t>(static_cast<std::int64_t>(rows.size()) - queued, 0));
  return queued;
}

std::expected<std::string, std::string> clear_ai_tags(shell::DataCall& call) {
  auto tx = ORLIX_TRY(db::Transaction::begin(call.conn, db::Transaction::Kind::Immediate));
  // Links go first: the subquery finds them through the tag rows that the next statement deletes.
  // One transaction keeps the two steps together.
  const std::int64_t links = ORLIX_TRY(db::sql::execute(
      call.conn, "DELETE FROM asset_tags WHERE tag_id IN (SELECT id FROM tags WHERE tag_type = 'ai')"));
  const std::int64_t tags = ORLIX_TRY(db::sql::execute(call.conn, "DELETE FROM tags WHERE tag_type = 'ai'"));
  ORLIX_TRY(tx.commit());
  return fmt::format("Cleared {} tags and {} asset links", tags, links);
}

std::expected<ModelStatus, std::string> get_ai_model_status(shell::Call& call) {
  auto endpoint = call.shell.state<ModelEndpoint>();
  return model_status(*endpoint, endpoint->vocabulary);
}

std::atomic<bool> g_downloading{false};

std::expected<void, std::string> download_ai_model(shell::Call& call) {
  // exchange tests and sets in one step, so of two simultaneous calls just one goes on.
  if (g_downloading.exchange(true)) return std::unexpected("Model download already in progress");
  // Created after the check, so a refused call cannot clear the flag of the running download; its
  // destructor clears the flag on every later return.
  struct Release {
    ~Release() { g_downloading.store(false); }
  } release;
  auto endpoint = call.shell.state<ModelEndpoint>();
  // ORLIX_TRY returns from this lambda, not from the command, so each failure inside reaches the
  // one place that sends the failed event.
  auto run = [&]() -> std::expected<void, std::string> {
    // A model this build cannot use is not fetched.
    if (!vocabulary_present(endpoint->vocabulary)) return std::unexpected(kNoVocabulary);
    auto manifest = ORLIX_TRY(fetch_resources_manifest(*endpoint));
    ORLIX_TRY(download_model(call.shell, *endpoint, manifest.model_clip));
    return {};
  };
  auto done = run();
  if (!done) {
    (void)shell::emit_event(call.shell, kAiModelDownloadDone,
                            ModelDownloadDone{.ok = false, .enabled = std::nullopt, .error = done.error()});
    return done;
  }
  // A false here is not a failed download: the event says ok with enabled false, and the command
  // succeeds.
  const bool enabled = enable_after_download(call.shell, call.shell.state<db::DbPool>(), endpoint->vocabulary);
  (void)shell::emit_event(call.shell, kAiModelDownloadDone,
                          ModelDownloadDone{.ok = true, .enabled = enabled, .error = std::nullopt});
  return {};
}

}  // namespace

TaggerPaths tagger_paths() {
  TaggerPaths p;
  if (auto dir = platform::resource_dir()) p.vocabulary = *dir / "resources" / "tags.json";
  if (auto installed = installed_model_path())
    p.model = *installed;
  else if (auto dir = models_dir())
    p.model = *dir / kModelFileName;
  return p;
}

bool enable_after_download(shell::Shell& shell, std::shared_ptr<db::DbPool> pool,
                           const std::filesystem::path& vocabulary) {
  const TaggerPaths paths = tagger_paths();
  // The vocabulary comes from the caller; of tagger_paths just the model is used.
  auto tagger = AiTagger::create(paths.model, vocabulary);
  if (!tagger) {
    log::err("[Orlix AI] ⚠️ Не вдалось увімкнути AI після завантаження: {}",
             tagger.error());
    return false;
  }
  if (!tagger->enabled()) {
    log::err(
        "[Orlix AI] ⚠️ Модель завантажено, але tagger вимкнено (немає tags.json?).");
    return false;
  }
  // The tagger is moved into this call, so it must not be used afterwards; the resume pass starts
  // once the writer start has succeeded.
  if (auto r = start_ai_writer(shell, pool, std::move(*tagger)); !r) {
    log::err("[Orlix AI] ⚠️ Не вдалось увімкнути AI після завантаження: {}",
             r.error());
    return false;
  }
  start_ai_resume(shell, pool);
  log::out("[Orlix AI] 🔥 Гаряче увімкнено після завантаження моделі.");
  return true;
}

const shell::CommandTable& ai_commands() {
  // Built on the first call and kept; later calls return the same table.
  static const shell::CommandTable table = [] {
    shell::CommandTable t("ai");
    t.blocking<&force_reindex_ai>("force_reindex_ai", {{"projectId"}}, {.emits = {kAiQueueStatus}});
    t.blocking<&force_reindex_assets>("force_reindex_assets",
                                      {{"assetIds", "ids, in this order"}, {"projectId", "carried with each task"}},
                                      {.emits = {kAiQueueStatus}});
    t.blocking<&ai_tag_by_filter>("ai_tag_by_filter",
                                  {{"request", "PageRequest of the view; at most 500000 assets are read"}});
    t.data<&clear_ai_tags>("clear_ai_tags", {}, {.pool_error = shell::PoolError::Bare});
    t.blocking<&get_ai_model_status>("get_ai_model_status");
    t.blocking<&download_ai_model>(
        "download_ai_model", {},
        {.emits = {kAiModelDownloadProgress, kAiModelDownloadDone, kAiQueueStatus, indexer::kAiTagsAssigned}});
    return t;
  }();
  return table;
}

}  // namespace orlix::ai
