#pragma once
// The asset pass: makes the library mirror one project's `OrlixLinkData` folder. It registers
// the project, walks the folder and reads every metadata file before it writes anything, then
// deletes the assets whose file has gone, updates the changed ones, inserts the new ones (each
// kind in short transactions), records previews that appeared later, and hands new previews to
// the AI tag writer. Also the bulk deletion of assets that the pass and its callers share.
//
// User data (ratings, descriptions, tags, collections) hangs on asset rows, so the pass never
// deletes an asset it merely failed to read: a metadata file that does not parse, or a folder
// that cannot be listed, keeps the assets stored for that folder.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "indexer/ai_queue.hpp"
#include "paths/path_key.hpp"
#include "util/record.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::indexer {

// What one pass did.
struct IndexResult {
  std::string project_name;
  std::vector<std::string> errors;  // one text per asset that failed; it is retried next pass
  std::uint64_t skipped = 0;        // stored assets left as they were (also those kept unread)
  std::uint64_t updated = 0;        // stored assets rewritten, late previews included
  std::uint64_t inserted = 0;
  std::uint64_t deleted = 0;
};
inline auto describe(std::type_identity<IndexResult>) {
  using R = IndexResult;
  return record<R>("IndexResult", field("project_name", &R::project_name), field("skipped", &R::skipped),
                   field("updated", &R::updated), field("inserted", &R::inserted), field("deleted", &R::deleted),
                   field("errors", &R::errors));
}

// The handles of `AiState` the pass hands new previews through; all absent while tagging is off.
struct AiHandles {
  std::optional<AiSender> sender;
  std::shared_ptr<AiPending> pending;
  std::shared_ptr<QueuedIds> queued_ids;
};

// How the pass and the bulk deletion wait between transactions; empty means sleeping.
using Pause = std::function<void(std::chrono::milliseconds)>;
// Called outside any transaction while the pass walks and reads the folder (about once a
// second) and after each transaction's COMMIT, so that the caller can renew what it holds (the
// project lock). An error it answers ends the pass with that text.
using KeepAlive = std::function<std::expected<void, std::string>()>;

struct PassOptions {
  KeepAlive keep_alive{};
  Pause pause;
};

// The pass writes its assets in batches of `kPassBatchSize` (the search rows of a batch in one
// statement; a writer waiting for the lock is let in at a batch's end), in transactions of at
// most `kPassAssetsPerTransaction`.
inline constexpr std::size_t kPassBatchSize = 200;
inline constexpr std::size_t kPassAssetsPerTransaction = 5 * kPassBatchSize;

// How many threads the pass reads metadata files on, while its own thread writes: one fewer
// than the machine's cores, two to four.
std::size_t reading_threads();

// The asset match key: the record's `Path` with backslashes made forward slashes, its letter
// case kept, so two records differing only in case are two assets. A stored asset whose own
// spelling no record carries any more is still matched by a record differing from it only in
// letter case (`paths::folded_path_key`): a re-export that changed the case, or a row an older
// version stored, keeps its id.
inline std::string asset_path_key(const std::string& path) { return paths::asset_path_key(path); }

// The full pass over one project on the caller's connection (no transaction open). Answers
// what it did, or the text of the failure that ended it early; everything committed before
// stays. Ending texts: registration's ("Failed to start project upsert transaction: {}",
// `upsert_project`'s own, "Failed to commit project upsert: {}"), the stored rows' read (the
// database's text), "Failed to read OrlixLinkData folder: {}" (before anything is deleted), the
// keep-alive's text, `batch_delete_assets`'s, "Failed to start update batch transaction: {}",
// "Failed to commit update batch: {}", the same two for "insert", "Failed to start preview
// update transaction: {}", "Failed to commit preview update: {}", "Failed to update project: {}".
std::expected<IndexResult, std::string> index_project_assets(db::Connection& conn, const std::string& uproject_path,
                                                             const std::string& project_name,
                                                             const std::optional<std::string>& engine_version,
                                                             const AiHandles& ai, const std::string& link_data_folder,
                                                             const PassOptions& options = {});

// Deletes the assets in transactions of at most 50 ids, with the search index's per-row work
// switched off by the flag `batch_delete_active` (never left committed). A busy database is
// retried five times per batch, a corrupt search index recreated at most twice per call.
// Answers the number of ids in committed batches (ids without a row count too). Errors:
// "Failed to clear system flags: {}", "Batch deletion failed at batch {}/{}: {}"; batches before
// the failing one stay deleted.
std::expected<std::uint64_t, std::string> batch_delete_assets(db::Connection& conn,
                                                              const std::vector<std::int64_t>& ids,
                                                              const Pause& pause = {});

// Every asset of the project through `batch_delete_assets`, then its `asset_count` set to 0 and
// a passive checkpoint. A project without assets is left alone. Errors: "Failed to prepare
// query: {}", "Failed to execute query: {}", "Failed to fetch asset IDs: {}", the deletion's,
// "Failed to update project asset_count: {}".
std::expected<std::uint64_t, std::string> delete_project_assets(db::Connection& conn, std::int64_t project_id,
                                                                const Pause& pause = {});

}  // namespace orlix::indexer
