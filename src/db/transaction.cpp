#include "db/transaction.hpp"

#include <optional>

#include "db/busy_wait.hpp"

namespace orlix::db {

std::expected<Transaction, std::string> Transaction::begin(Connection& conn, Kind kind) {
  std::optional<WaitingWriter> waiting;
  if (kind == Kind::Immediate) waiting.emplace();
  auto r = conn.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!r) return std::unexpected(r.error());
  return Transaction(conn);
}

Transaction::~Transaction() { rollback(); }

std::expected<void, std::string> Transaction::commit() {
  if (conn_ == nullptr) return std::unexpected(std::string("transaction already finished"));
  auto r = conn_->exec("COMMIT");
  if (!r) {
    rollback();
    return r;
  }
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (conn_ == nullptr) return;
  // SQLite may already have rolled back by itself (after an I/O or full-disk error).
  if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
  conn_ = nullptr;
}

}  // namespace orlix::db
