/*
 * Gathers each row's own size and its dependencies' sizes, all in kilobytes, in one map by content
 * key, and turns their sum into bytes at the end; a package met both as an asset and as a
 * dependency is therefore added once.
 */
#include "library/asset_loader_sizes.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "db/content_sizes.hpp"
#include "db/sql.hpp"
#include "util/expected.hpp"

namespace orlix::library {

using db::bytes_of_kilobytes;
using db::read_dependency_sizes;
using SizeMap = db::DependencySizes;

std::expected<std::uint64_t, std::string> calculate_unique_size(db::Connection& conn, std::string_view query,
                                                                const std::vector<SqlValue>& params) {
  db::Statement st = ORLIX_TRY(conn.prepare(query));
  bind_values(st, params);
  SizeMap sizes;
  SizeMap members;  // one row's dependencies, kept between rows for its buckets
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    std::optional<std::string> source;
    if (!row.column_is_null(0)) source = ORLIX_TRY(db::sql::text_column(row, 0));
    const std::int64_t own = row.column_type(1) == db::ColumnType::Integer ? row.column_int64(1) : 0;
    // Own sizes are brought to kilobytes to match the dependencies: 1536 bytes become 1.5. A 0 for
    // a non-integer size still takes the key, so a later dependency entry cannot fill it in.
    if (source) sizes.try_emplace(content_key_of(*source), static_cast<double>(own) / 1024.0);
    if (row.column_type(2) != db::ColumnType::Text) continue;
    if (read_dependency_sizes(row.column_text(2), members))
      for (auto& [name, kilobytes] : members) sizes.try_emplace(name, kilobytes);
  }
  // Iteration also ends on a failed step; without this check a partial sum would pass for the
  // total.
  if (rows.error()) return std::unexpected(*rows.error());
  // Summed in the byte order of the keys: the same set of sizes gives the same total, however
  // the map happened to lay them out.
  std::vector<const SizeMap::value_type*> ordered;
  ordered.reserve(sizes.size());
  for (const auto& entry : sizes) ordered.push_back(&entry);
  std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  double total = 0;
  for (const auto* entry : ordered) total += entry->second;
  return bytes_of_kilobytes(total);
}

void bind_values(db::Statement& st, const std::vector<SqlValue>& values) {
  int index = 0;
  // Raised before use, because SQLite numbers its parameters from 1.
  for (const auto& v : values) std::visit([&](const auto& x) { st.bind(++index, x); }, v);
}

}  // namespace orlix::library
