/*
 * Carries one SQLite prepared statement from binding to column reads, then hands it back to its
 * connection's cache. Binds record only their first failure, and step() turns it into an error
 * before anything runs; run() loops over step(), and the column reads apply to the row step() last
 * stopped on. The shared connection state is held until release() has cached or finalised the
 * statement.
 */
#include "db/statement.hpp"

#include <sqlite3.h>

#include <utility>

#include "db/connection_state.hpp"

namespace orlix::db {

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  return "Null";
}

Statement::Statement(sqlite3_stmt* stmt, std::shared_ptr<detail::ConnectionState> owner, std::string sql)
    : stmt_(stmt), owner_(std::move(owner)), sql_(std::move(sql)) {}

Statement::~Statement() { release(); }

// The source keeps a null statement, so its own release() does nothing and the handle has one
// owner.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      owner_(std::move(other.owner_)),
      sql_(std::move(other.sql_)),
      bind_error_(std::exchange(other.bind_error_, 0)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    owner_ = std::move(other.owner_);
    sql_ = std::move(other.sql_);
    bind_error_ = std::exchange(other.bind_error_, 0);
  }
  return *this;
}

void Statement::release() {
  if (stmt_ == nullptr) return;
  // Reset and cleared before caching, so that the next user of the same SQL meets no half-read row
  // and no old values.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  auto& cache = owner_->cache;
  // Two live statements may share one SQL text: the first released takes the cache slot, the
  // second finds the key present and is finalised, as is one with empty SQL or one that meets a
  // full cache.
  if (!sql_.empty() && cache.size() < detail::ConnectionState::kCacheCapacity && !cache.contains(sql_)) {
    cache.emplace(std::move(sql_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  owner_.reset();
}

void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
}

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // before step().
  note_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
  note_bind(sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT));
  return *this;
}

std::expected<bool, std::string> Statement::step() {
  // The error stays until reset(), so further steps fail the same way without running the
  // statement.
  if (bind_error_ != 0) return std::unexpected(std::string(sqlite3_errstr(bind_error_)));
  detail::settle_unseen(owner_->opened);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Taken before the reset, while the connection still describes this failure.
  std::string message = owner_->error();
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(message));
}

std::expected<void, std::string> Statement::run() {
  while (true) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
  // The text is fetched before its length, since fetching may convert the value to UTF-8 and the
  // byte count must be that of the converted form. NULL and empty text both give an empty string.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (p == nullptr) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::string_view Statement::column_text_view(int index) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (p == nullptr) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
}

std::vector<std::byte> Statement::column_blob(int index) const {
  const auto* p = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, index));
  // SQLite answers a null pointer for a zero-length blob as well as for NULL.
  if (p == nullptr) return {};
  return std::vector<std::byte>(p, p + sqlite3_column_bytes(stmt_, index));
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* n = sqlite3_column_name(stmt_, index);
  return n != nullptr ? n : "";
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_ = 0;
}

}  // namespace orlix::db
