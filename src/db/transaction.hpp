#pragma once
// The transaction guard of a `Connection`.
#include <expected>
#include <string>

#include "db/connection.hpp"

namespace orlix::db {

// Rolls back unless committed, so every early return of a writer leaves nothing half-done. A
// writer waiting in an IMMEDIATE begin is counted (db/busy_wait.hpp): a long change lets it in.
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
