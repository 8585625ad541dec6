#pragma once
// A prepared statement of a `Connection`: index binding, stepping, typed column reads. Errors
// carry SQLite's own message text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace orlix::db {

enum class ColumnType { Integer, Real, Text, Blob, Null };
// "Integer", "Real", "Text", "Blob" or "Null".
std::string_view column_type_name(ColumnType type);

namespace detail {
struct ConnectionState;
}

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binding by 1-based index. A failed bind is reported by the next `step()`.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::nullptr_t);
  Statement& bind_blob(int index, const void* data, std::size_t size);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  // Runs one step: true when a row is ready, false when the statement is done.
  std::expected<bool, std::string> step();
  // Steps until done, for statements that answer no rows (or whose rows are not read).
  std::expected<void, std::string> run();

  // Column reads of the current row (0-based index).
  ColumnType column_type(int index) const;
  bool column_is_null(int index) const { return column_type(index) == ColumnType::Null; }
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string column_text(int index) const;
  // The column's text in place: valid until the next step, reset or read of that column.
  std::string_view column_text_view(int index) const;
  std::vector<std::byte> column_blob(int index) const;
  int column_count() const;
  std::string column_name(int index) const;

  // Back to the start, with every binding cleared.
  void reset();

  sqlite3_stmt* raw() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, std::shared_ptr<detail::ConnectionState> owner, std::string sql);
  void note_bind(int rc);
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<detail::ConnectionState> owner_;
  std::string sql_;  // cache key; empty for statements that are not cached
  int bind_error_ = 0;
};

}  // namespace orlix::db
