/*
 * Runs the listing's statements and turns their rows into a page of records, a plain list of ids
 * or candidates for the AI tagger. A page follows the plan made by plan_asset_page, which supplies
 * the SQL and sometimes the total; its rows are mapped by position and their preview paths are
 * checked on disk. The other two build the listing themselves and cap it at kMaxListedIds. In all
 * three a failed step or an unreadable row ends the call with an error, so a partial result is not
 * returned.
 */
#include "library/asset_loader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include <sys/stat.h>

#include "db/sql.hpp"
#include "library/listing_limits.hpp"
#include "library/page_cursor.hpp"
#include "library/row_columns.hpp"
#include "paths/path_utils.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::library {

namespace {

const std::string kIdListingLimit = std::to_string(kMaxListedIds);

// Whether a file-system entry is at the path (any failure counts as none).
bool entry_exists(const std::string& path) {
  // A NUL would end the name early and ask about another entry.
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  // `stat` follows symbolic links, so a link whose target is gone counts as no entry.
  return ::stat(path.c_str(), &st) == 0;
}

// Looks at the first two characters only: "Z:/Previews" and a bare "Z:" pass, "//host/share" does
// not.
bool starts_with_drive_letter(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// The preview path a listing row answers: normalised, and in its network form when only that
// form can be reached.
std::string listing_preview_path(const std::string& stored) {
  std::string normalized = normalized_preview_path(stored);
  if (entry_exists(normalized)) return normalized;
  log::out("[AssetLoader] ⚠️ Preview path не існує: {}", normalized);
  // Only a drive-letter path can have a network form.
  if (starts_with_drive_letter(normalized))
    if (auto unc = paths::convert_mapped_drive_to_unc(normalized); unc && entry_exists(*unc)) {
      log::out("[AssetLoader] ✅ UNC fallback знайдено: {}", *unc);
      return *unc;
    }
  // Neither form was found, yet the normalised path is still answered, so the record keeps its
  // preview path while the file is away.
  return normalized;
}

// The indexes must match the select order of the plan's page statement; a column added there
// shifts the ones after it here.
std::expected<AssetRecord, std::string> map_page_row(const db::Statement& row) {
  RowColumns c(row);
  AssetRecord r;
  read_leading_columns(c, r);
  const std::optional<std::string> stored_preview = c.opt_text(7);
  r.preview_count = c.count32(8);
  r.project_id = c.int64(9);
  // An asset whose project row is gone is still listed (the id listing lists it too).
  r.project_name = c.text_or_empty(10);
  r.size_bytes = c.int64_or_zero(11);
  r.total_size_bytes = c.int64_or_zero(12);
  r.poly_count = c.int64_or_zero(13);
  r.mtime = c.int64_or_zero(14);
  r.rating = c.int64_or_zero(15);
  r.created_at = c.int64_or_zero(16);
  r.is_favorite = c.flag(17);
  r.folder_structure = c.opt_text(18);
  r.uses_plugin_content = c.flag(19);
  r.description = c.opt_text(20);
  r.project_engine_version = c.opt_text(21);
  r.project_path = c.text_or_empty(22);
  // The reads above are checked once, here, and before the preview path is resolved, so a row that
  // fails costs no look at the file system.
  if (c.error()) return std::unexpected(*c.error());
  if (stored_preview) r.preview_path = listing_preview_path(*stored_preview);
  return r;
}

}  // namespace

std::expected<AssetPage, std::string> query_asset_page(db::Connection& conn, const PageRequest& request,
                                                       SearchPlan search) {
  const PagePlan plan = ORLIX_TRY(plan_asset_page(conn, request, search));
  const Listing& l = plan.listing;

  AssetPage page;
  // The count statement runs only when the plan has not already worked out the total.
  page.total = plan.total ? *plan.total : ORLIX_TRY(run_count(conn, plan.count_sql, plan.count_values));

  auto st = ORLIX_TRY_WITH(prepare_with(conn, plan.page_sql, plan.page_values), "Failed to prepare page query: {}");
  // Room for the page and its one extra row, capped at 1024 so that a huge page size does not
  // reserve memory for rows that may not exist. The size is widened before 1 is added.
  page.items.reserve(std::min<std::size_t>(std::size_t{plan.page_size} + 1, 1024));
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    page.items.push_back(ORLIX_TRY_WITH(map_page_row(row), "Failed to map asset row: {}"));
  }
  if (rows.error()) return std::unexpected(fmt::format("Failed to map asset row: {}", *rows.error()));

  // A row beyond the page size proves that another page follows. With a size of 50 and 51 rows,
  // the last is cut off and the cursor is made from the 50th, so the next page starts at the row
  // cut here. With exactly 50 rows there is no cursor.
  if (page.items.size() > plan.page_size) {
    page.items.resize(plan.page_size);
    // A page size of 0 leaves nothing after the cut, and `back()` must not be called on an empty
    // vector.
    if (!page.items.empty())
      page.cursor_next = ORLIX_TRY_WITH(encode_page_cursor(page.items.back(), l.key, l.descending, l.seed),
                                        "Failed to serialize cursor: {}");
  }
  return page;
}

std::expected<std::vector<std::int64_t>, std::string> query_page_ids(db::Connection& conn, const PageRequest& request,
                                                                     Places places) {
  const RequestShape shape = shape_of(request);
  // A small collection's ids come from its links, as its pages do.
  const auto from_links = small_collection(conn, shape);
  if (!from_links) return std::unexpected(fmt::format("Failed to prepare page_ids query: {}", from_links.error()));
  const Listing l = build_listing(request, shape, TypeAccess::Planner, *from_links);
  const std::uint32_t count = std::min(places.count, kMaxListedIds);
  // SQLite integers are signed 64-bit, so a larger start is lowered to the greatest one; it lies
  // past the end either way.
  const std::uint64_t from = std::min<std::uint64_t>(places.from, std::numeric_limits<std::int64_t>::max());
  // Places from 200 with a count of 100 give "100 OFFSET 200"; a start of 0 gives just "100".
  const std::string limit = from ? fmt::format("{} OFFSET {}", count, from) : std::to_string(count);
  auto st = ORLIX_TRY_WITH(prepare_with(conn, l.query.render_select("a.id", limit), l.query.values()),
                           "Failed to prepare page_ids query: {}");
  std::vector<std::int64_t> ids;
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    // Skipping a bad id would move the ids after it to other places, so the whole call fails
    // instead.
    if (row.column_type(0) != db::ColumnType::Integer)
      return std::unexpected(std::string("Failed to get id: Invalid column type at index: 0, name: id"));
    ids.push_back(row.column_int64(0));
  }
  if (rows.error()) {
    // A failure at the first step is the statement failing to run.
    if (rows.count() == 0) return std::unexpected(fmt::format("Failed to execute page_ids query: {}", *rows.error()));
    return std::unexpected(fmt::format("Failed to get id: {}", *rows.error()));
  }
  return ids;
}

std::expected<std::vector<AiCandidate>, std::string> get_assets_for_ai(db::Connection& conn,
                                                                       const PageRequest& request) {
  Listing l = build_listing(request);
  // The condition has to be added before the statement is rendered and its values are taken. It
  // drops null previews only; an empty text still passes.
  l.query.add_condition("a.preview_path IS NOT NULL");
  auto st = ORLIX_TRY_WITH(
      prepare_with(conn,
                   l.query.render_select("a.id, a.project_id, a.preview_path, a.asset_type, COALESCE(a.poly_count, 0)",
                                         kIdListingLimit),
                   l.query.values()),
      "Failed to prepare get_assets_for_ai query: {}");
  std::vector<AiCandidate> out;
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    RowColumns c(row);
    AiCandidate a;
    a.asset_id = c.int64(0);
    a.project_id = c.int64(1);
    a.preview_path = c.opt_text(2);
    a.asset_type = c.text(3);
    a.poly_count = c.int64_lenient(4);
    if (c.error()) return std::unexpected(fmt::format("Failed to collect asset for AI: {}", *c.error()));
    out.push_back(std::move(a));
  }
  if (rows.error()) {
    if (rows.count() == 0)
      return std::unexpected(fmt::format("Failed to execute get_assets_for_ai query: {}", *rows.error()));
    return std::unexpected(fmt::format("Failed to collect asset for AI: {}", *rows.error()));
  }
  return out;
}

}  // namespace orlix::library
