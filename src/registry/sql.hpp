#pragma once
// Small statement helpers of the registry: one statement with its values bound in order.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace orlix::registry::sql {

// Runs one statement with the values bound to ?1, ?2, ...; answers the number of rows changed.
template <class... Values>
std::expected<std::int64_t, std::string> execute(db::Connection& conn, std::string_view text, const Values&... values) {
  auto st = conn.prepare(text);
  if (!st) return std::unexpected(st.error());
  int index = 0;
  (st->bind(++index, values), ...);
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  return conn.changes();
}

// Prepares one statement and steps it to its first row; an error when it answers no row.
template <class... Values>
std::expected<db::Statement, std::string> first_row(db::Connection& conn, std::string_view text,
                                                    const Values&... values) {
  auto st = conn.prepare(text);
  if (!st) return std::unexpected(st.error());
  int index = 0;
  (st->bind(++index, values), ...);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string("Query returned no rows"));
  return std::move(*st);
}

// A text column of the current row; an error naming the column when it holds no text.
inline std::expected<std::string, std::string> text_column(const db::Statement& st, int index) {
  if (st.column_type(index) != db::ColumnType::Text)
    return std::unexpected("Invalid column type " + std::string(db::column_type_name(st.column_type(index))) +
                           " at index " + std::to_string(index) + ", name: " + st.column_name(index));
  return st.column_text(index);
}

}  // namespace orlix::registry::sql
