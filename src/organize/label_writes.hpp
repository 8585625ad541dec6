#pragma once
// What asset tags and project tags do alike: the listing read row by row, the link writes of
// two id lists in one BEGIN IMMEDIATE, and the revival of a label found by name.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/connection.hpp"
#include "db/sql.hpp"

namespace orlix::organize {

// Runs the listing `sql` and reads each row with `read` (a row to std::expected<Record, text>);
// the first failed read or step answers its text.
template <class Read>
auto read_labels(db::Connection& conn, std::string_view sql, Read&& read)
    -> std::expected<std::vector<typename std::invoke_result_t<Read&, const db::Statement&>::value_type>, std::string> {
  using Record = typename std::invoke_result_t<Read&, const db::Statement&>::value_type;
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(std::move(st).error());
  std::vector<Record> out;
  db::sql::Rows rows(*st);
  for (const db::Statement& row : rows) {
    auto record = read(row);
    if (!record) return std::unexpected(std::move(record).error());
    out.push_back(std::move(*record));
  }
  if (rows.error()) return std::unexpected(*rows.error());
  return out;
}

// Prepares `sql` (two parameters: the first id, then the second) once and runs it for each
// first id in order and, within it, each second id in order, then commits. Any failure rolls
// the whole call back and answers SQLite's text as it stands. Empty lists still begin and
// commit.
std::expected<void, std::string> write_pairs(db::Connection& conn, std::string_view sql,
                                             const std::vector<std::int64_t>& firsts,
                                             const std::vector<std::int64_t>& seconds);

// Runs `lookup_sql` (one parameter, the name; columns id, deleted, name) and takes its first
// row: a deleted row is made live under the caller's spelling, a live one spelt otherwise is
// re-spelt, an exact one is left alone. Answers the row's id, none when nothing matched.
// `table` is a fixed table name of the caller, never outside text. Autocommit.
std::expected<std::optional<std::int64_t>, std::string> revive_by_name(db::Connection& conn,
                                                                       std::string_view lookup_sql,
                                                                       std::string_view table, const std::string& name);

}  // namespace orlix::organize
