/*
 * Works on a selection of assets: sums up their sizes, types, tags and collections, and checks on
 * disk whether their metadata and sources are still there. The ids are bound as one JSON array, so
 * each query is a fixed text for a selection of any size. The disk check finds the project's
 * folder, reads the asset rows, makes sure that the folder answers and only then looks at single
 * files. An asset whose metadata is found to be gone is also deleted from the database, so the
 * helpers below must keep "missing" apart from "could not tell".
 */
#include "library/asset_loader_selection.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "db/sql.hpp"
#include "db/system_ids.hpp"
#include "indexer/asset_indexer.hpp"
#include "indexer/orlix_asset.hpp"
#include "library/asset_details.hpp"
#include "library/asset_loader.hpp"
#include "paths/path_key.hpp"
#include "paths/path_utils.hpp"
#include "registry/registration.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::library {

namespace fs = std::filesystem;

namespace {

// SUM over no rows is null, so COALESCE makes the totals 0 when none of the ids exist or no value
// is known.
constexpr std::string_view kTotalsQuery =
    "SELECT COALESCE(SUM(size_bytes), 0) as total_size, COALESCE(SUM(poly_count), 0) as total_poly_count FROM assets "
    "WHERE id IN (SELECT value FROM json_each(?))";
// The class names the type where there is one, with `asset_type` as the fallback; rows with
// neither are left out, so no null reaches the list.
constexpr std::string_view kTypesQuery =
    "SELECT DISTINCT COALESCE(asset_class, asset_type) FROM assets WHERE id IN (SELECT value FROM json_each(?)) AND "
    "(asset_class IS NOT NULL OR asset_type IS NOT NULL)";
// Each row counts the selected assets that carry the tag. Grouping by id keeps two tags of the
// same name apart.
constexpr std::string_view kTagsQuery =
    "SELECT t.name, COUNT(*) as cnt FROM tags t JOIN asset_tags at ON t.id = at.tag_id WHERE at.asset_id IN (SELECT "
    "value FROM json_each(?)) AND t.deleted = 0 GROUP BY t.id";
constexpr std::string_view kCollectionsQuery =
    "SELECT c.name, COUNT(*) as cnt FROM collections c JOIN asset_collections ac ON c.id = ac.collection_id WHERE "
    "ac.asset_id IN (SELECT value FROM json_each(?)) AND c.id NOT LIKE " ORLIX_SYSTEM_IDS_LIKE_SQL " GROUP BY c.id";
// The project condition matters for the deletion: another project's asset would be looked up below
// the wrong folder and could seem to be gone.
constexpr std::string_view kSourceRows =
    "SELECT id, name, source_rel_path, meta_dir_rel, path FROM assets WHERE id IN ( SELECT value FROM json_each(?) ) "
    "AND project_id = ?";

std::expected<std::int64_t, std::string> integer_column(const db::Statement& st, int index) {
  if (st.column_type(index) != db::ColumnType::Integer)
    return std::unexpected(fmt::format("Invalid column type {} at index {}, name: {}",
                                       db::column_type_name(st.column_type(index)), index, st.column_name(index)));
  return st.column_int64(index);
}

// Null is a valid answer, an empty optional; a value that is present but does not read is an
// error.
std::expected<std::optional<std::string>, std::string> optional_text_column(const db::Statement& st, int index) {
  if (st.column_is_null(index)) return std::nullopt;
  return ORLIX_TRY(db::sql::text_column(st, index));
}

// The shared and the mixed names of (name, count) rows: shared when the count is the
// selection's size.
struct Shares {
  std::vector<std::string> common;
  // How many names are carried by some of the selected assets but not by all of them.
  std::int64_t mixed = 0;
};
// With 3 assets selected and the rows (rock, 3), (old, 1) and (wip, 2), `common` is {rock} and
// `mixed` is 3 - 1 = 2.
std::expected<Shares, std::string> shares_of(db::Statement& st, std::size_t selected) {
  Shares out;
  std::int64_t total = 0;
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    auto name = db::sql::text_column(row, 0);
    auto count = integer_column(row, 1);
    // An unreadable row is skipped before the total grows, so it counts as neither shared nor
    // mixed.
    if (!name || !count) continue;
    ++total;
    // `selected` has to be the number of distinct ids: the query counts an asset once however
    // often its id is listed.
    if (*count == static_cast<std::int64_t>(selected)) out.common.push_back(std::move(*name));
  }
  if (rows.error()) return std::unexpected(*rows.error());
  out.mixed = total - static_cast<std::int64_t>(out.common.size());
  return out;
}

// Both message texts are format strings with one {} for the database's error. They arrive at run
// time, so the compiler does not check them, hence `fmt::runtime`.
std::expected<Shares, std::string> shares_query(db::Connection& conn, std::string_view query,
                                                const std::string& ids_json, std::size_t selected,
                                                std::string_view prepare_text, std::string_view execute_text) {
  auto st = conn.prepare(query);
  if (!st) return std::unexpected(fmt::format(fmt::runtime(prepare_text), st.error()));
  st->bind(1, std::string_view(ids_json));
  auto shares = shares_of(*st, selected);
  if (!shares) return std::unexpected(fmt::format(fmt::runtime(execute_text), shares.error()));
  return shares;
}

// What a look at one path found. Only an answer that nothing is there counts as missing: a
// denied or failing look must never get an asset deleted.
enum class Presence { Present, Missing, Unknown };
// The error-code overload reports failures without throwing. A denied folder gives Unknown, while
// a path that runs through a plain file gives Missing.
Presence presence_of(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (!ec) return Presence::Present;
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return Presence::Missing;
  return Presence::Unknown;
}

// One plain file-name component: the stored name is joined to a folder, and anything else
// would name another place.
bool is_plain_component(const std::string& name) {
  // The length 3 is given explicitly because the set contains a NUL, at which a plain literal
  // would end and leave the NUL unchecked.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

// Whether another metadata file in the folder carries the asset's `Path` in any letter case
// (`key` is its folded key): the exporter may have written the record under another file name. A folder that cannot be
// listed counts as carrying it.
bool folder_has_record_of(const fs::path& folder, const std::string& skip_name, const std::string& key) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return true;
  for (const fs::directory_entry& entry : it) {
    const fs::path& file = entry.path();
    const std::string name = file.filename().string();
    // The file under the expected name was already looked for by the caller, and `orlix_id.json`
    // is not taken as an asset's record.
    if (file.extension() != ".json" || name == "orlix_id.json" || name == skip_name) continue;
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    auto record = indexer::read_exporter_json(file.string(), indexer::Reading::Check);
    // Both sides are folded, so a record that differs only in the letter case of its path still
    // counts as this asset's.
    if (record && paths::folded_path_key(record->path) == key) return true;
  }
  return false;
}

// The columns of kSourceRows in their order; the optional ones may be null in the database.
struct SourceRow {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> source;
  std::optional<std::string> meta_dir;
  std::optional<std::string> path;
};

// One unreadable row fails the whole read, which happens before anything is looked up on disk or
// deleted.
std::expected<std::vector<SourceRow>, std::string> source_rows(db::Connection& conn, const std::string& ids_json,
                                                               std::int64_t project_id) {
  db::Statement st = ORLIX_TRY(db::sql::prepare_bound(conn, kSourceRows, std::string_view(ids_json), project_id));
  std::vector<SourceRow> out;
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    SourceRow r;
    r.id = ORLIX_TRY(integer_column(row, 0));
    r.name = ORLIX_TRY(db::sql::text_column(row, 1));
    r.source = ORLIX_TRY(optional_text_column(row, 2));
    r.meta_dir = ORLIX_TRY(optional_text_column(row, 3));
    r.path = ORLIX_TRY(optional_text_column(row, 4));
    out.push_back(std::move(r));
  }
  if (rows.error()) return std::unexpected(*rows.error());
  return out;
}

// Puts exactly one slash after a folder that ends in one or none: "D:/Game" and "D:/Game/" both
// give "D:/Game/Content". An empty `rel` gives the folder itself.
std::string join_rel(const std::string& folder, std::string_view rel) {
  if (rel.empty()) return folder;
  return folder + (folder.ends_with('/') ? "" : "/") + std::string(rel);
}

// The caller must have checked that `meta_dir` is set and that the name is a plain component. True
// leads to deletion, so it needs a folder reported missing, or a missing file with no other record
// to stand in for it.
bool metadata_gone(const std::string& folder, const SourceRow& row) {
  const fs::path meta_dir = join_rel(folder, *row.meta_dir);
  if (presence_of(meta_dir) == Presence::Missing) return true;
  const std::string file_name = row.name + ".json";
  // Present and Unknown both keep the asset: a file that could not be looked at is not taken as
  // removed.
  if (presence_of(meta_dir / file_name) != Presence::Missing) return false;
  // Without a stored path there is nothing to match other records against, so the missing file
  // decides.
  if (!row.path) return true;
  return !folder_has_record_of(meta_dir, file_name, paths::folded_path_key(*row.path));
}

// The source below the project folder, or below its `Content`: the exporter writes it either way.
bool source_present(const std::string& folder, const std::string& source) {
  // Only Present counts here. An Unknown look ends as a missing source, which is reported but
  // deletes nothing.
  for (const std::string& base : {folder, join_rel(folder, "Content")})
    if (presence_of(join_rel(base, source)) == Presence::Present) return true;
  return false;
}

}  // namespace

std::expected<AggregatedProperties, std::string> aggregate_selection_properties(db::Connection& conn,
                                                                                const std::vector<std::int64_t>& ids) {
  // An empty selection is an error here, whereas check_asset_sources answers it with an empty
  // list.
  if (ids.empty()) return std::unexpected(std::string("No assets selected"));
  const std::string ids_json = Json(ids).dump();
  AggregatedProperties out;
  {
    auto st = ORLIX_TRY_WITH(conn.prepare(kTotalsQuery), "Failed to prepare size query: {}");
    st.bind(1, std::string_view(ids_json));
    // The step and both column reads share one lambda, so that a failure in any of them gets the
    // same prefix below.
    auto totals = [&]() -> std::expected<void, std::string> {
      if (!ORLIX_TRY(st.step())) return std::unexpected(std::string("Query returned no rows"));
      out.total_size = ORLIX_TRY(integer_column(st, 0));
      out.total_poly_count = ORLIX_TRY(integer_column(st, 1));
      return {};
    }();
    if (!totals) return std::unexpected("Failed to execute size query: " + totals.error());
  }
  {
    auto st = ORLIX_TRY_WITH(conn.prepare(kTypesQuery), "Failed to prepare types query: {}");
    st.bind(1, std::string_view(ids_json));
    // The query sets no order, so callers must not rely on the order of the types.
    out.types = ORLIX_TRY_WITH(text_column_values(st), "Failed to query types: {}");
  }
  Shares tags = ORLIX_TRY(shares_query(conn, kTagsQuery, ids_json, ids.size(), "Failed to prepare tags agg query: {}",
                                       "Failed to execute tags agg query: {}"));
  out.common_tags = std::move(tags.common);
  out.mixed_tags_count = tags.mixed;
  Shares collections = ORLIX_TRY(shares_query(conn, kCollectionsQuery, ids_json, ids.size(),
                                              "Failed to prepare collections agg query: {}",
                                              "Failed to execute collections agg query: {}"));
  out.common_collections = std::move(collections.common);
  out.mixed_collections_count = collections.mixed;
  return out;
}

std::expected<std::vector<std::string>, std::string> list_asset_types(db::Connection& conn) {
  // The kept per-type counts name every type an asset has (the trashed ones' too), one row each
  // in the key's order: no walk over the assets' type index, which at a million assets reads
  // about 25 MB. A row whose assets all went stays at 0 and names no type.
  auto st = ORLIX_TRY_WITH(
      conn.prepare(
          "SELECT asset_type FROM asset_type_counts WHERE assets > 0 AND asset_type != '' ORDER BY asset_type"),
      "Failed to prepare statement: {}");
  return ORLIX_TRY_WITH(text_column_values(st), "Failed to query asset types: {}");
}

// The answers follow the order in which the database returns the rows, not that of `ids`, and an
// id that is unknown or belongs to another project gets no answer. Callers must match them by id.
std::expected<std::vector<SourceCheck>, std::string> check_asset_sources(db::Connection& conn,
                                                                         const std::vector<std::int64_t>& ids,
                                                                         std::int64_t project_id) {
  if (ids.empty()) return std::vector<SourceCheck>{};
  // A missing project row and an unreadable path both end in the "Project not found" message.
  auto project_path = [&]() -> std::expected<std::string, std::string> {
    db::Statement st = ORLIX_TRY(db::sql::first_row(conn, "SELECT path FROM projects WHERE id = ?", project_id));
    return db::sql::text_column(st, 0);
  }();
  if (!project_path) return std::unexpected("Project not found: " + project_path.error());
  const auto folder = registry::project_folder_of(*project_path);
  if (!folder) return std::unexpected(std::string("Invalid project path"));
  const std::string ids_json = Json(ids).dump();
  const std::vector<SourceRow> rows = ORLIX_TRY(source_rows(conn, ids_json, project_id));
  // Leaving before the reachability check spares a wait on a slow share when there is nothing to
  // look for.
  if (rows.empty()) return std::vector<SourceCheck>{};

  // A slow or vanished share would make every asset look removed: the project folder answers first.
  if (!paths::path_reachable_with_timeout(*folder))
    return std::unexpected(std::string("Project path unreachable: network timeout or cooldown"));

  std::vector<SourceCheck> out;
  std::vector<std::int64_t> removed;
  out.reserve(rows.size());
  for (const SourceRow& row : rows) {
    // Without a metadata folder or a usable file name, nothing can show that the metadata is gone,
    // so such an asset is not deleted and only its source is checked.
    const bool metadata_known = row.meta_dir && !row.meta_dir->empty() && is_plain_component(row.name);
    if (metadata_known && metadata_gone(*folder, row)) {
      // A removed asset gets this one answer; its source is not looked up.
      out.push_back({row.id, "Removed"});
      removed.push_back(row.id);
      continue;
    }
    // An asset with no stored source is reported as MissingSource as well.
    const bool present = row.source && source_present(*folder, *row.source);
    out.push_back({row.id, present ? "Ok" : "MissingSource"});
  }
  // The deletion is one batch after all the looks. If it fails, that is only logged: the answers
  // still say "Removed", and assets left in the database are checked anew by the next call.
  if (!removed.empty())
    if (auto deleted = indexer::batch_delete_assets(conn, removed); !deleted)
      log::err("[ValidateSources] ⚠️ Failed to delete assets: {}", deleted.error());
  return out;
}

}  // namespace orlix::library
