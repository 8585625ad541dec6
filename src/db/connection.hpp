#pragma once
// A thin RAII layer over SQLite: a connection with a cache of prepared statements. Statements
// are in db/statement.hpp, the transaction guard in db/transaction.hpp. Errors carry SQLite's
// own message text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "db/statement.hpp"

struct sqlite3;

namespace orlix::db {

// Open flags of every connection to the library: read-write, created when missing, URI file
// names, no per-connection mutex (one thread uses a connection at a time).
int default_open_flags();

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Every connection knows `orx_sum_in_order(value, key)`: the plain running sum of the values
  // as doubles, in the order the rows come, a NULL value counting as NaN, so that SQL sums sizes
  // exactly as the program's own loops do (SUM and TOTAL round their own way). It fails with
  // "orx_sum_in_order: keys out of order" unless each row's key, a text, is above the one before.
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

  // How long a statement waits for a lock another connection holds (0: not at all), trying again
  // every few milliseconds and counted as a waiting writer (db/busy_wait.hpp).
  void busy_timeout(int milliseconds);
  int busy_timeout_ms() const;
  bool in_transaction() const;
  std::int64_t changes() const;
  // Rows written by every statement since the connection opened.
  std::int64_t total_changes() const;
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

}  // namespace orlix::db
