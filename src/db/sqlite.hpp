#pragma once
// A thin RAII layer over SQLite: connections with a cache of prepared statements, statements
// with index binding and typed column reads, and a transaction guard. Errors carry SQLite's
// own message text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orlix::db {

// Open flags of every connection to the library: read-write, created when missing, URI file
// names, no per-connection mutex (one thread uses a connection at a time).
int default_open_flags();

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

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  static std::expected<Connection, std::string> open(const std::filesystem::path& path,
                                                     int flags = default_open_flags());

  // Runs a batch of statements separated by semicolons; rows are not read.
  std::expected<void, std::string> exec(std::string_view sql);
  // A prepared statement from this connection's cache; it goes back to the cache, reset,
  // when the Statement is destroyed. A Statement keeps the database open while it lives.
  std::expected<Statement, std::string> prepare(std::string_view sql);
  // A statement prepared now, outside the cache, so that a schema that no longer fits it
  // fails here rather than at its first step; finalised when the Statement is destroyed.
  std::expected<Statement, std::string> prepare_fresh(std::string_view sql);
  // The first column of the first row as an integer; an error when there is no row.
  std::expected<std::int64_t, std::string> query_int64(std::string_view sql);

  void busy_timeout(int milliseconds);
  bool in_transaction() const;
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  int extended_errcode() const;
  std::string errmsg() const;

  sqlite3* raw() const;
  explicit operator bool() const { return state_ != nullptr; }
  // Closes the connection now (the destructor does the same).
  void close();

 private:
  explicit Connection(std::shared_ptr<detail::ConnectionState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ConnectionState> state_;
};

// Rolls back unless committed, so every early return of a writer leaves nothing half-done.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };
  static std::expected<Transaction, std::string> begin(Connection& conn, Kind kind = Kind::Deferred);

  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  std::expected<void, std::string> commit();
  void rollback();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace orlix::db
