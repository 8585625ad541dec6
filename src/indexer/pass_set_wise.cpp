#include "indexer/pass_set_wise.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>

#include <array>
#include <span>
#include <utility>

#include "db/connection.hpp"
#include "db/fts.hpp"
#include "db/fts_recovery.hpp"
#include "db/schema.hpp"
#include "db/statement.hpp"
#include "db/system_ids.hpp"
#include "indexer/pass_records.hpp"
#include "util/expected.hpp"

namespace orlix::indexer {
namespace {

// The search-index triggers an asset's insert and its links fire, with their stored texts.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kRowTriggers{{
    {"assets_ai", db::fts::kStoredAssetsAi},
    {"asset_collections_ai", db::fts::kStoredAssetCollectionsAi},
    {"asset_tags_ai", db::fts::kStoredAssetTagsAi},
}};
// The counters' triggers an asset's insert and its links fire, set aside with the search
// index's in a batch without savepoints: their work is done in one statement each over the
// batch's assets (`kCountsOfAssets`), and each asset's package rows are written with it
// instead of marked for `db::mend_content_sizes` to write from its row. The Trash's own
// triggers stay (the pass never files an asset in the Trash).
constexpr std::array<std::string_view, 7> kCountTriggers{
    "asset_counts_ai",     "content_sizes_ai", "collection_counts_ai",   "filed_counts_ai",
    "membership_total_ai", "tag_counts_ai",    "size_total_packages_ai",
};
// What those triggers write for newly inserted assets, named by a JSON array of their ids (all
// their links are written in the same batch, so an asset filed at all is filed once).
#define ORLIX_BATCH_IDS "(SELECT value FROM json_each(?1))"
#define ORLIX_ADD_COUNTS "DO UPDATE SET assets = assets + excluded.assets, trashed = trashed + excluded.trashed"
constexpr std::array<std::string_view, 6> kCountsOfAssets{
    "INSERT INTO asset_type_counts (asset_type, assets, trashed) SELECT asset_type, COUNT(*), SUM(in_trash) FROM "
    "assets WHERE id IN " ORLIX_BATCH_IDS " GROUP BY asset_type ON CONFLICT(asset_type) " ORLIX_ADD_COUNTS,
    "DELETE FROM library_size_total",
    "INSERT INTO collection_type_counts (collection_id, asset_type, assets, trashed) SELECT ac.collection_id, "
    "a.asset_type, COUNT(*), SUM(a.in_trash) FROM asset_collections ac CROSS JOIN assets a ON a.id = ac.asset_id WHERE "
    "ac.asset_id IN " ORLIX_BATCH_IDS " AND ac.collection_id <> " ORLIX_TRASH_ID_SQL
    " GROUP BY 1, 2 ON CONFLICT(collection_id, asset_type) " ORLIX_ADD_COUNTS,
    "INSERT INTO filed_type_counts (asset_type, assets, trashed) SELECT a.asset_type, COUNT(*), SUM(a.in_trash) FROM "
    "assets a WHERE a.id IN " ORLIX_BATCH_IDS
    " AND " ORLIX_FILED_LINK("a.id") " GROUP BY 1 ON CONFLICT(asset_type) " ORLIX_ADD_COUNTS,
    "UPDATE membership_total SET links = links + (SELECT COUNT(*) FROM asset_collections WHERE asset_id IN " ORLIX_BATCH_IDS
    ")",
    "INSERT INTO tag_asset_counts (tag_id, assets, trashed) SELECT t.tag_id, COUNT(*), SUM(a.in_trash) FROM asset_tags "
    "t CROSS JOIN assets a ON a.id = t.asset_id WHERE t.asset_id IN " ORLIX_BATCH_IDS
    " GROUP BY 1 ON CONFLICT(tag_id) " ORLIX_ADD_COUNTS,
};
#undef ORLIX_ADD_COUNTS
#undef ORLIX_BATCH_IDS

// A counter trigger's text as the schema creates it; none for a name it does not have.
std::optional<std::string> stored_count_trigger(std::string_view name) {
  constexpr std::string_view kIfNew = "CREATE TRIGGER IF NOT EXISTS ";
  const std::string head = fmt::format("{}{} ", kIfNew, name);
  namespace s = db::schema;
  for (auto list : {std::span<const std::string_view>(s::kTrashAndCountTriggers),
                    std::span<const std::string_view>(s::kCollectionCountTriggers),
                    std::span<const std::string_view>(s::kFiledCountTriggers),
                    std::span<const std::string_view>(s::kTagCountTriggers),
                    std::span<const std::string_view>(s::kContentSizeTriggers),
                    std::span<const std::string_view>(s::kMembershipTotalTriggers),
                    std::span<const std::string_view>(s::kLibrarySizeTotalTriggers)})
    for (std::string_view text : list)
      if (text.starts_with(head)) return "CREATE TRIGGER " + std::string(text.substr(kIfNew.size()));
  return std::nullopt;
}

// One asset's search row from its stored rows.
const std::string kSearchRowOfAsset = std::string(db::fts::kPopulate) + " WHERE a.id = ?1";
// The search rows of a batch's assets, named by a JSON array of their ids, in one statement.
const std::string kSearchRowsOfAssets = std::string(db::fts::kPopulate) +
                                        " WHERE a.id IN (SELECT value FROM json_each(?1))";

}  // namespace

std::expected<void, std::string> SetWiseRows::run_sql(std::string_view sql) {
  auto st = ORLIX_TRY(conn_.prepare(sql));
  return st.run();
}

void SetWiseRows::forget_triggers() {
  aside_.clear();
  counts_aside_.clear();
}

void SetWiseRows::add_to_batch(std::int64_t asset_id) {
  if (!aside_.empty()) search_ids_.push_back(asset_id);
}

// An inserted asset fires three search-index triggers: a row written at its insert, then
// rewritten at its collection link and at each tag link, and every statement after such a
// write makes the index write out what it holds. A transaction of inserts sets the three
// aside inside itself (no other connection ever sees them missing) and writes each asset's
// row once, after its links, as the triggers' last firing leaves it (an unguarded batch
// writes all its rows in one statement at its end). A library whose triggers are not of the
// stored form keeps them.
//
// A transaction without savepoints (`with_counters`) sets the counters' triggers aside too,
// when the search index's are and every one of them is of the stored form, and writes what
// they would have at each batch's end.
std::expected<void, std::string> SetWiseRows::set_triggers_aside(bool with_counters) {
  forget_triggers();
  std::vector<std::string> texts;
  for (const auto& [name, stored] : kRowTriggers) {
    auto text = ORLIX_TRY(db::trigger_of_form(conn_, name, stored));
    if (!text) return {};
    texts.push_back(std::move(*text));
  }
  for (const auto& [name, stored] : kRowTriggers)
    ORLIX_TRY_WITH(run_sql(fmt::format("DROP TRIGGER {}", name)), "Failed to set the search index triggers aside: {}");
  aside_ = std::move(texts);
  if (!with_counters) return {};
  std::vector<std::string> counts;
  for (std::string_view name : kCountTriggers) {
    const auto stored = stored_count_trigger(name);
    if (!stored) return {};
    auto text = ORLIX_TRY(db::trigger_of_form(conn_, name, *stored));
    if (!text) return {};
    counts.push_back(std::move(*text));
  }
  for (std::string_view name : kCountTriggers)
    ORLIX_TRY_WITH(run_sql(fmt::format("DROP TRIGGER {}", name)), "Failed to set the counters' triggers aside: {}");
  counts_aside_ = std::move(counts);
  return {};
}

std::expected<void, std::string> SetWiseRows::restore_triggers() {
  for (const auto& text : aside_) ORLIX_TRY_WITH(run_sql(text), "Failed to restore the search index triggers: {}");
  aside_.clear();
  for (const auto& text : counts_aside_) ORLIX_TRY_WITH(run_sql(text), "Failed to restore the counters' triggers: {}");
  counts_aside_.clear();
  return {};
}

// The search rows of the unguarded batch's inserted assets, as their triggers' last firings
// would leave them, in one statement: the index keeps them as one run of its own instead of
// one per asset (each statement after a write to it makes it write out what it holds). A
// failure runs the batch again guarded, each row then written with its asset.
bool SetWiseRows::write_batch_rows() {
  if (search_ids_.empty()) return true;
  const std::string ids = fmt::format("[{}]", fmt::join(search_ids_, ","));
  search_ids_.clear();
  if (!counts_aside_.empty())
    for (std::string_view sql : kCountsOfAssets) {
      auto counts = conn_.prepare(sql);
      if (counts && sqlite3_bind_parameter_count(counts->raw()) > 0) counts->bind(1, std::string_view(ids));
      if (!counts || !counts->run()) return false;
    }
  auto st = conn_.prepare(kSearchRowsOfAssets);
  return st && st->bind(1, std::string_view(ids)).run();
}

// A new asset's package rows as `db::mend_content_sizes` writes them from its row (its own
// package from the source path and its size, then each dependency of another key), while
// its mark's trigger is set aside.
std::expected<void, std::string> SetWiseRows::write_packages(std::int64_t asset_id, const OrlixAsset& r,
                                                             const std::string& dependency_sizes) {
  auto st = ORLIX_TRY(conn_.prepare(
      "INSERT OR REPLACE INTO asset_content_sizes (asset_id, content_key, kilobytes, in_trash) VALUES (?, ?, ?, 0)"));
  auto write = [&](const std::string& key, double kilobytes) {
    auto done = st.bind(1, asset_id).bind(2, std::string_view(key)).bind(3, kilobytes).run();
    st.reset();
    return done;
  };
  std::string own_key;
  if (r.source_file) {
    own_key = db::content_key_of(*r.source_file);
    ORLIX_TRY_WITH(write(own_key, static_cast<double>(kb_to_bytes(r.file_size_kb)) / 1024.0),
                   "Failed to write package sizes: {}");
  }
  if (!db::read_dependency_sizes(dependency_sizes, packages_)) return {};
  for (const auto& [name, kilobytes] : packages_)
    if (!r.source_file || name != own_key) ORLIX_TRY_WITH(write(name, kilobytes), "Failed to write package sizes: {}");
  return {};
}

std::expected<void, std::string> SetWiseRows::write_search_row(std::int64_t asset_id) {
  if (aside_.empty()) return {};
  auto st = ORLIX_TRY(conn_.prepare(kSearchRowOfAsset));
  st.bind(1, asset_id);
  return st.run();
}

}  // namespace orlix::indexer
