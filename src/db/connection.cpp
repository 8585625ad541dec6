#include "db/connection.hpp"

#include <sqlite3.h>

#include <utility>

#include "db/connection_state.hpp"

namespace orlix::db {

int default_open_flags() {
  return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
}

Connection::~Connection() = default;

std::expected<Connection, std::string> Connection::open(const std::filesystem::path& path, int flags) {
  auto state = std::make_shared<detail::ConnectionState>();
  int rc = sqlite3_open_v2(path.c_str(), &state->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = state->db != nullptr ? sqlite3_errmsg(state->db) : sqlite3_errstr(rc);
    return std::unexpected(std::move(message));
  }
  sqlite3_extended_result_codes(state->db, 1);
  // Every connection starts with 5 s of patience for locks; its set-up may change it.
  sqlite3_busy_timeout(state->db, 5000);
  return Connection(std::move(state));
}

std::expected<void, std::string> Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return {};
  std::string message = err != nullptr ? err : state_->error();
  sqlite3_free(err);
  return std::unexpected(std::move(message));
}

std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
  std::string key(sql);
  if (auto it = state_->cache.find(key); it != state_->cache.end()) {
    sqlite3_stmt* stmt = it->second;
    state_->cache.erase(it);
    return Statement(stmt, state_, std::move(key));
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(state_->db, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                              &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(state_->error());
  if (stmt == nullptr) return std::unexpected(std::string("empty statement"));
  return Statement(stmt, state_, std::move(key));
}

std::expected<Statement, std::string> Connection::prepare_fresh(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(state_->db, sql.data(), static_cast<int>(sql.size()), 0, &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(state_->error());
  if (stmt == nullptr) return std::unexpected(std::string("empty statement"));
  return Statement(stmt, state_, std::string());
}

std::expected<std::int64_t, std::string> Connection::query_int64(std::string_view sql) {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string("Query returned no rows"));
  return st->column_int64(0);
}

void Connection::busy_timeout(int milliseconds) { sqlite3_busy_timeout(state_->db, milliseconds); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(state_->db) == 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(state_->db); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(state_->db); }

int Connection::extended_errcode() const { return sqlite3_extended_errcode(state_->db); }

std::string Connection::errmsg() const { return state_->error(); }

sqlite3* Connection::raw() const { return state_ ? state_->db : nullptr; }

void Connection::close() { state_.reset(); }

}  // namespace orlix::db
