#include "db/transaction.hpp"

#include <optional>

#include "db/busy_wait.hpp"

namespace orlix::db {

std::expected<Transaction, std::string> Transaction::begin(Connection& conn, Kind kind) {
  std::optional<WaitingWriter> waiting;
  if (kind == Kind::Immediate) waiting.emplace();
  auto r = conn.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!r) return std::unexpected(r.error());
  Transaction tx(conn);
  if (kind == Kind::Immediate) {
    // The connection's copy of the schema is brought up to the transaction's own view before
    // anything else is prepared. Another connection may have changed the schema since this one
    // last read it (a long change sets triggers aside and back in every part); left stale, the
    // first statement here would learn of the change in the middle of its own preparation (a
    // trigger's search index connecting reads the new schema), the schema would be dropped under
    // it, and its next table would be "no such table", which SQLite does not prepare again. A
    // statement that reads the schema table notices the change when it runs and reloads it
    // whole; under the write lock the schema then stays as it is until the commit.
    auto current = conn.prepare("SELECT 1 FROM sqlite_schema LIMIT 1");
    if (!current) return std::unexpected(current.error());
    if (auto step = current->step(); !step) return std::unexpected(step.error());
  }
  return tx;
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
