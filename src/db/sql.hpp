#pragma once
// Small statement helpers: one statement with its values bound in order and run, stepped to
// its first row, or walked through all its rows.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/connection.hpp"
#include "util/expected.hpp"

namespace orlix::db::sql {

// Prepares one statement and binds the values to ?1, ?2, ...
template <class... Values>
std::expected<Statement, std::string> prepare_bound(Connection& conn, std::string_view text, const Values&... values) {
  Statement st = ORLIX_TRY(conn.prepare(text));
  int index = 0;
  (st.bind(++index, values), ...);
  return st;
}

// Runs one statement with the values bound to ?1, ?2, ...; answers the number of rows changed.
template <class... Values>
std::expected<std::int64_t, std::string> execute(Connection& conn, std::string_view text, const Values&... values) {
  Statement st = ORLIX_TRY(prepare_bound(conn, text, values...));
  ORLIX_TRY(st.run());
  return conn.changes();
}

// Prepares one statement and steps it to its first row; an error when it answers no row.
template <class... Values>
std::expected<Statement, std::string> first_row(Connection& conn, std::string_view text, const Values&... values) {
  Statement st = ORLIX_TRY(prepare_bound(conn, text, values...));
  if (!ORLIX_TRY(st.step())) return std::unexpected(std::string("Query returned no rows"));
  return st;
}

// A text column of the current row; an error naming the column when it holds no text.
inline std::expected<std::string, std::string> text_column(const Statement& st, int index) {
  if (st.column_type(index) != ColumnType::Text)
    return std::unexpected("Invalid column type " + std::string(column_type_name(st.column_type(index))) +
                           " at index " + std::to_string(index) + ", name: " + st.column_name(index));
  return st.column_text(index);
}

// The rows of a statement for one range-for: each turn steps once and hands over the statement
// on its current row. The loop ends after the last row or at the first step that fails; then
// `error()` holds that step's text, and `count()` tells how many rows came before it.
//
//   sql::Rows rows(*st);
//   for (const Statement& row : rows) names.push_back(row.column_text(0));
//   if (rows.error()) return std::unexpected(*rows.error());
class Rows {
 public:
  explicit Rows(Statement& st) : st_(&st) {}
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  class iterator {
   public:
    using value_type = Statement;
    using difference_type = std::ptrdiff_t;
    const Statement& operator*() const { return *rows_->st_; }
    iterator& operator++() {
      rows_->advance();
      return *this;
    }
    void operator++(int) { rows_->advance(); }
    bool operator==(std::default_sentinel_t) const { return rows_->done_; }

   private:
    friend class Rows;
    explicit iterator(Rows* rows) : rows_(rows) {}
    Rows* rows_;
  };

  // Steps to the first row: call once.
  iterator begin() {
    advance();
    return iterator(this);
  }
  std::default_sentinel_t end() const { return {}; }

  // The text of the step that failed, none when every row was read.
  const std::optional<std::string>& error() const { return error_; }
  // The rows handed over so far.
  std::size_t count() const { return count_; }

 private:
  void advance() {
    auto more = st_->step();
    if (!more) {
      error_ = std::move(more).error();
      done_ = true;
    } else if (!*more) {
      done_ = true;
    } else {
      ++count_;
    }
  }

  Statement* st_;
  std::optional<std::string> error_;
  std::size_t count_ = 0;
  bool done_ = false;
};

}  // namespace orlix::db::sql
