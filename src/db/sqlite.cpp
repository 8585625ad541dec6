/*
 * Wraps SQLite handles in owning objects and turns failed calls into error strings. A Connection
 * shares its state with the statements it hands out; prepare() takes an idle statement out of the
 * shared cache or compiles one, and the Statement's destructor puts it back or finalises it. In
 * between, a caller binds values, steps, and reads columns of the current row. Failed binds are
 * held back and surface at step(). Transaction drives the same connection through exec() and rolls
 * back if it is dropped unfinished.
 */
#include "db/sqlite.hpp"

#include <sqlite3.h>

#include <unordered_map>
#include <utility>

namespace orlix::db {

namespace detail {
// The open database and its idle prepared statements. Shared by the Connection and every
// Statement taken from it, so that a statement never refers to a closed database.
struct ConnectionState {
  // A limit on idle statements only, as those in use are out of the map. Nothing is evicted: with
  // 128 idle entries, the next statement released is finalised instead.
  static constexpr std::size_t kCacheCapacity = 128;

  sqlite3* db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache;

  // Runs once the Connection and its last Statement have let go. Cached statements are finalised
  // first, because SQLite keeps a database open while it still has statements.
  ~ConnectionState() {
    for (auto& [sql, stmt] : cache) sqlite3_finalize(stmt);
    cache.clear();
    if (db != nullptr) sqlite3_close_v2(db);
  }

  std::string error() const { return db != nullptr ? sqlite3_errmsg(db) : "database is closed"; }
};
}  // namespace detail

int default_open_flags() {
  return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
}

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

// ---------------------------------------------------------------- Statement

Statement::Statement(sqlite3_stmt* stmt, std::shared_ptr<detail::ConnectionState> owner, std::string sql)
    : stmt_(stmt), owner_(std::move(owner)), sql_(std::move(sql)) {}

Statement::~Statement() { release(); }

// Nulling the source's handle leaves one owner, so the moved-from object's destructor does
// nothing.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      owner_(std::move(other.owner_)),
      sql_(std::move(other.sql_)),
      bind_error_(std::exchange(other.bind_error_, 0)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this check a self-move would release the handle it is about to keep.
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
  sqlite3_reset(stmt_);
  // A reset keeps bound values, so they are cleared separately; otherwise the next user of the
  // cached statement could run with old ones.
  sqlite3_clear_bindings(stmt_);
  auto& cache = owner_->cache;
  // Two statements with the same text can be live at once, since the second prepare() finds no
  // cache entry. The first one released takes the slot and the other is finalised.
  if (!sql_.empty() && cache.size() < detail::ConnectionState::kCacheCapacity && !cache.contains(sql_)) {
    cache.emplace(std::move(sql_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  // Must come last: this may drop the final reference and destroy the cache and the database used
  // above.
  owner_.reset();
}

void Statement::note_bind(int rc) {
  // Keeps the first failure, so a later successful bind can't hide it.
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
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer need not outlive this
  // call.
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
  // The statement is not run with a missing value; this error repeats until reset() clears it.
  if (bind_error_ != 0) return std::unexpected(std::string(sqlite3_errstr(bind_error_)));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Copied before the reset, as later calls on the connection may replace SQLite's message.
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

// Ask before reading the value: SQLite leaves the type undefined once a column read has converted
// it.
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
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (p == nullptr) return {};
  // The length is asked after the text, since the conversion can change it: an integer 42 becomes
  // two bytes. Using it also keeps embedded NULs.
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::vector<std::byte> Statement::column_blob(int index) const {
  const auto* p = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, index));
  // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both come back
  // empty; column_type() tells them apart.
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

// ---------------------------------------------------------------- Connection

Connection::~Connection() = default;

std::expected<Connection, std::string> Connection::open(const std::filesystem::path& path, int flags) {
  auto state = std::make_shared<detail::ConnectionState>();
  int rc = sqlite3_open_v2(path.c_str(), &state->db, flags, nullptr);
  // SQLite usually supplies a handle even on failure; the message is copied from it before the
  // state's destructor closes it.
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
  // sqlite3_exec needs NUL-terminated text, which a string_view does not promise.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return {};
  std::string message = err != nullptr ? err : state_->error();
  // SQLite allocated this text, so it must free it, after the copy above; null is accepted.
  sqlite3_free(err);
  return std::unexpected(std::move(message));
}

std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
  std::string key(sql);
  if (auto it = state_->cache.find(key); it != state_->cache.end()) {
    sqlite3_stmt* stmt = it->second;
    // Taken out while in use, so two Statements never share one handle and its bindings. The key
    // is the exact text: a change in spacing or case makes another entry.
    state_->cache.erase(it);
    return Statement(stmt, state_, std::move(key));
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(state_->db, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                              &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(state_->error());
  // SQLite reports success with no handle for text that holds only blanks or comments.
  if (stmt == nullptr) return std::unexpected(std::string("empty statement"));
  return Statement(stmt, state_, std::move(key));
}

std::expected<Statement, std::string> Connection::prepare_fresh(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(state_->db, sql.data(), static_cast<int>(sql.size()), 0, &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(state_->error());
  if (stmt == nullptr) return std::unexpected(std::string("empty statement"));
  // With no cache key, release() finalises this statement.
  return Statement(stmt, state_, std::string());
}

std::expected<std::int64_t, std::string> Connection::query_int64(std::string_view sql) {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string("Query returned no rows"));
  // SQLite converts a value that is not an integer; NULL reads as 0.
  return st->column_int64(0);
}

void Connection::busy_timeout(int milliseconds) { sqlite3_busy_timeout(state_->db, milliseconds); }

// SQLite turns autocommit off between BEGIN and the closing COMMIT or ROLLBACK.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(state_->db) == 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(state_->db); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(state_->db); }

int Connection::extended_errcode() const { return sqlite3_extended_errcode(state_->db); }

std::string Connection::errmsg() const { return state_->error(); }

sqlite3* Connection::raw() const { return state_ ? state_->db : nullptr; }

// Drops only this object's share; live statements keep the database open until they are released.
void Connection::close() { state_.reset(); }

// ---------------------------------------------------------------- Transaction

std::expected<Transaction, std::string> Transaction::begin(Connection& conn, Kind kind) {
  auto r = conn.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!r) return std::unexpected(r.error());
  // The guard keeps a pointer to conn, which must stay in place until the transaction ends.
  return Transaction(conn);
}

Transaction::~Transaction() { rollback(); }

std::expected<void, std::string> Transaction::commit() {
  if (conn_ == nullptr) return std::unexpected(std::string("transaction already finished"));
  auto r = conn_->exec("COMMIT");
  if (!r) {
    // A failed COMMIT, for example on a busy database, can leave the transaction open, so it is
    // ended here; r already holds the original message.
    rollback();
    return r;
  }
  conn_ = nullptr;
  return {};
}

// Does nothing after a commit or an earlier rollback, so the destructor can call it
// unconditionally.
void Transaction::rollback() {
  if (conn_ == nullptr) return;
  // SQLite may already have rolled back by itself (after an I/O or full-disk error).
  if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
  conn_ = nullptr;
}

}  // namespace orlix::db
