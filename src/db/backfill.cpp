/*
 * Fills columns of the assets table that are still empty from the JSON text kept in each row's
 * json_data. The run walks the table in pages by ascending id: it copies a page of incomplete rows
 * into memory, parses each text into optional fields, and writes back those that were found. A
 * text that cannot be parsed or a failed update is counted and logged and the run continues, while
 * a failure to read a page ends it with an error. Each scanned row ends up as updated, skipped or
 * an error in the report.
 */
#include "db/backfill.hpp"

#include <charconv>
#include <limits>
#include <vector>

#include "db/sql.hpp"
#include "util/ascii.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/strict_json.hpp"

namespace orlix::db {

namespace {

// The stored texts are the exporter's metadata files as they were read then; they nest no
// deeper than the metadata reader allows. Deeper nesting is refused without recursion.
constexpr int kMaxStoredDepth = 127;

// Pages continue after the last id seen instead of using an offset, because updated rows drop out
// of this filter and an offset would then jump over rows still waiting. A row whose JSON lacks
// some field keeps matching, so a later run reads it again.
constexpr std::string_view kPageQuery =
    "SELECT id, json_data FROM assets WHERE id > ?1 AND json_data IS NOT NULL AND json_data <> '' AND ( asset_group "
    "IS NULL OR approx_size_x IS NULL OR approx_size_y IS NULL OR approx_size_z IS NULL OR dependency_paths_json IS "
    "NULL OR dependency_sizes_json IS NULL OR dependency_sizes_json = '' OR plugin_dependencies_json IS NULL OR "
    "type_data_json IS NULL ) ORDER BY id LIMIT ?2";

// COALESCE takes the new value first: a field found in the JSON replaces even a filled column, and
// a NULL parameter leaves the column as it is. The dependency sizes differ, being written only
// over NULL or an empty string. They take two placeholders, so the order and count here must stay
// in step with the ten binds in the backfill loop.
constexpr std::string_view kUpdate =
    "UPDATE assets SET asset_group = COALESCE(?, asset_group), dependency_paths_json = COALESCE(?, "
    "dependency_paths_json), plugin_dependencies_json = COALESCE(?, plugin_dependencies_json), type_data_json = "
    "COALESCE(?, type_data_json), approx_size_x = COALESCE(?, approx_size_x), approx_size_y = COALESCE(?, "
    "approx_size_y), approx_size_z = COALESCE(?, approx_size_z), dependency_sizes_json = CASE WHEN ? IS NOT NULL "
    "AND (dependency_sizes_json IS NULL OR dependency_sizes_json = '') THEN ? ELSE dependency_sizes_json END WHERE "
    "id = ?";

// The result is a view into the caller's text, so it must not outlive it.
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// A decimal number with optional sign, fraction and exponent. Read with from_chars, which
// ignores the process locale (a Ukrainian locale would otherwise read "1.5" as 1).
std::optional<double> parse_decimal(std::string_view s) {
  bool negative = false;
  // from_chars accepts no leading plus, so the sign is taken off by hand and put back at the end.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Refuses a second sign as well as "inf" and "nan", which from_chars would otherwise read as
  // numbers.
  if (s.empty() || !(ascii::is_digit(s.front()) || s.front() == '.')) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // The whole piece must be the number: "1.5cm" stops at "c" and is refused.
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Like any decimal reader: too large is infinite, too small is zero.
    auto e = s.find_first_of("eE");
    // from_chars leaves the value untouched when out of range, so the exponent's sign decides:
    // "1e-400" becomes 0 and "1e400" infinity.
    bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// "(X=1.5,Y=2,Z=3)": every piece must be key=number; X, Y and Z must all be given.
std::optional<ApproxSize> parse_bounds(std::string_view text) {
  while (!text.empty() && (text.front() == '(' || text.front() == ')')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '(' || text.back() == ')')) text.remove_suffix(1);
  // Empty until its key is seen, which tells a missing axis from one given as 0. A repeated key
  // keeps its last value; other keys are dropped, though their values must still be numbers.
  std::optional<double> axis[3];
  while (true) {
    auto comma = text.find(',');
    std::string_view piece = trim(text.substr(0, comma));
    auto eq = piece.find('=');
    // An empty piece fails here too, so "X=1,Y=2,Z=3," is refused for its trailing comma.
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = trim(piece.substr(0, eq));
    auto value = parse_decimal(trim(piece.substr(eq + 1)));
    if (!value) return std::nullopt;
    if (key == "X") axis[0] = value;
    if (key == "Y") axis[1] = value;
    if (key == "Z") axis[2] = value;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!axis[0] || !axis[1] || !axis[2]) return std::nullopt;
  return ApproxSize{*axis[0], *axis[1], *axis[2]};
}

// A member that is present but null gives the text "null", not an empty optional, so the update
// stores it and the column no longer counts as missing.
std::optional<std::string> compact_member(const Json& root, const char* key) {
  auto it = root.find(key);
  if (it == root.end()) return std::nullopt;
  return it->dump();
}

// Clamped because the result is used as a divisor: for 2^63 the wrapped product would be 0, and
// the remainder taken with it undefined.
std::uint64_t saturating_times_ten(std::uint64_t v) {
  return v > std::numeric_limits<std::uint64_t>::max() / 10 ? std::numeric_limits<std::uint64_t>::max() : v * 10;
}

}  // namespace

// A failed query answers false just like an absent column, and the backfill then ends with an
// empty report.
bool has_json_data_column(Connection& conn) {
  auto n = conn.query_int64("SELECT COUNT(*) FROM pragma_table_info('assets') WHERE name='json_data'");
  return n && *n > 0;
}

std::expected<StructuredAssetMetadata, std::string> extract_structured_metadata(std::string_view json_data) {
  // A byte-order mark is no part of JSON; the reader below would skip it silently.
  if (json_data.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(std::string("invalid JSON: unexpected byte-order mark at the start"));
  }
  // A key given twice keeps its later value, as the stored texts were always read.
  auto parsed = strict_json::parse(json_data,
                                   {.max_depth = kMaxStoredDepth, .duplicates = strict_json::DuplicateKeys::KeepLast});
  if (!parsed) {
    // A number beyond the range of a double has always been logged as a number overflow.
    if (parsed.error().starts_with("number out of range")) return std::unexpected("number overflow: " + parsed.error());
    return std::unexpected(std::move(parsed.error()));
  }
  const Json root = std::move(*parsed);
  StructuredAssetMetadata out;
  // Valid JSON that is not an object is no error; it yields metadata with nothing set.
  if (!root.is_object()) return out;

  if (auto it = root.find("APPROX_SIZE"); it != root.end() && it->is_object()) {
    auto axis = [&](const char* key) {
      auto m = it->find(key);
      return m != it->end() && m->is_number() ? m->get<double>() : 0.0;
    };
    ApproxSize size{axis("X"), axis("Y"), axis("Z")};
    // A missing or non-numeric axis counts as 0, and only all three at 0 mean that no size is
    // known. {"X":120} gives 120, 0, 0, while three zeros fall through to the "Bounds" text.
    if (size.x != 0 || size.y != 0 || size.z != 0) out.approx_size = size;
  }
  if (!out.approx_size) {
    if (auto stats = root.find("Stats"); stats != root.end() && stats->is_object()) {
      if (auto bounds = stats->find("Bounds"); bounds != stats->end() && bounds->is_string()) {
        out.approx_size = parse_bounds(bounds->get_ref<const std::string&>());
      }
    }
  }
  if (auto g = root.find("Group"); g != root.end() && g->is_string()) out.asset_group = g->get<std::string>();
  out.dependency_paths_json = compact_member(root, "ContentDependencies");
  out.dependency_sizes_json = compact_member(root, "DependencySizesKB");
  out.plugin_dependencies_json = compact_member(root, "PluginDependencies");
  out.type_data_json = compact_member(root, "Stats");
  return out;
}

std::expected<BackfillReport, std::string> backfill_metadata_from_json(Connection& conn, std::uint64_t batch_size) {
  // Zero would make the page limit 0 and the progress divisor 0.
  if (batch_size == 0) return std::unexpected(std::string("batch_size must be greater than zero"));
  if (!has_json_data_column(conn)) {
    log::out("[DB Backfill] ⏭️ json_data column not present, nothing to backfill");
    return BackfillReport{};
  }
  // Sizes beyond the signed range are reduced: a page can never hold more rows anyway.
  const auto limit = static_cast<std::int64_t>(
      std::min<std::uint64_t>(batch_size, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  const std::uint64_t progress_every = saturating_times_ten(batch_size);

  BackfillReport report;
  std::int64_t last_id = 0;
  struct Row {
    std::int64_t id;
    std::string json;
  };
  std::vector<Row> page;
  while (true) {
    page.clear();
    {
      // The statement lives only in this block, so reading has ended before the same table is
      // updated.
      auto st = conn.prepare(kPageQuery);
      if (!st) return std::unexpected(st.error());
      st->bind(1, last_id).bind(2, limit);
      sql::Rows rows(*st);
      for (const Statement& row : rows) {
        // A value of another type, such as a blob, ends the whole run; updates from earlier pages
        // are not undone here.
        if (row.column_type(1) != ColumnType::Text) {
          return std::unexpected(fmt::format("Invalid column type {} at index 1 (json_data) of asset {}",
                                             column_type_name(row.column_type(1)), row.column_int64(0)));
        }
        page.push_back(Row{row.column_int64(0), row.column_text(1)});
      }
      if (rows.error()) return std::unexpected(*rows.error());
    }
    if (page.empty()) return report;
    // Moved on before the rows are handled, so rows that fail or stay incomplete are not fetched
    // again in this run, which would otherwise never end.
    last_id = page.back().id;

    for (const Row& row : page) {
      ++report.scanned;
      auto meta = extract_structured_metadata(row.json);
      if (!meta) {
        ++report.errors;
        log::err("[DB Backfill] ⚠️ Unable to parse json_data for asset {}: {}", row.id, meta.error());
        continue;
      }
      if (meta->empty()) {
        ++report.skipped;
        continue;
      }
      auto st = conn.prepare(kUpdate);
      if (!st) {
        ++report.errors;
        log::err("[DB Backfill] ⚠️ Failed to update asset {} during backfill: {}", row.id, st.error());
        continue;
      }
      const auto& size = meta->approx_size;
      // Without a size all three axes are bound as NULL, which keeps the stored ones.
      st->bind(1, meta->asset_group)
          .bind(2, meta->dependency_paths_json)
          .bind(3, meta->plugin_dependencies_json)
          .bind(4, meta->type_data_json)
          .bind(5, size ? std::optional<double>(size->x) : std::nullopt)
          .bind(6, size ? std::optional<double>(size->y) : std::nullopt)
          .bind(7, size ? std::optional<double>(size->z) : std::nullopt)
          .bind(8, meta->dependency_sizes_json)
          .bind(9, meta->dependency_sizes_json)
          .bind(10, row.id);
      if (auto r = st->run(); !r) {
        ++report.errors;
        log::err("[DB Backfill] ⚠️ Failed to update asset {} during backfill: {}", row.id, r.error());
        continue;
      }
      // No changed row means the id was not there any more.
      if (conn.changes() > 0) {
        ++report.updated;
      } else {
        ++report.skipped;
      }
    }

    if (report.errors > 0 && report.errors % 50 == 0) {
      log::err("[DB Backfill] ⚠️ Accumulated {} errors so far (scanned {}, updated {}).", report.errors,
               report.scanned, report.updated);
    }
    // Tested once per page: with full pages of 100 the line appears at 1000, 2000 and so on.
    if (report.scanned > 0 && report.scanned % progress_every == 0) {
      log::out("[DB Backfill] Progress: scanned={}, updated={}, skipped={}, errors={}", report.scanned, report.updated,
               report.skipped, report.errors);
    }
    // A short page is the last one. When the rows fill the pages exactly, one more query returns
    // nothing and the empty-page check ends the run.
    if (page.size() < static_cast<std::uint64_t>(limit)) return report;
  }
}

}  // namespace orlix::db
