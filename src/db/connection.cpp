#include "db/connection.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include "db/busy_wait.hpp"
#include "db/changes.hpp"
#include "db/connection_state.hpp"
#include "db/library_whole.hpp"
#include "db/library_replaced.hpp"

namespace orlix::db {

int default_open_flags() { return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX; }

namespace {

// The state of one `orx_sum_in_order` aggregate, built in SQLite's zeroed aggregate memory on
// its first row and destroyed by the final step, which SQLite runs for every aggregate begun.
struct SumInOrder {
  double total = 0;
  std::string last_key;
  bool started = false;
  bool out_of_order = false;
};

// A step makes the sum's state on the first row; the final call only finds it (none for no rows).
enum class SumState { Find, Make };

SumInOrder* sum_state(sqlite3_context* ctx, SumState want) {
  const bool make = want == SumState::Make;
  auto** slot = static_cast<SumInOrder**>(sqlite3_aggregate_context(ctx, make ? sizeof(SumInOrder*) : 0));
  if (slot == nullptr) return nullptr;
  if (*slot == nullptr && make) *slot = new SumInOrder();
  return *slot;
}

void sum_in_order_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  SumInOrder* s = sum_state(ctx, SumState::Make);
  if (s == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  if (s->out_of_order) return;
  // The types are read before any value: reading a value as text may convert it.
  const bool key_is_text = sqlite3_value_type(argv[1]) == SQLITE_TEXT;
  const bool value_is_null = sqlite3_value_type(argv[0]) == SQLITE_NULL;
  const auto* key = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  const std::string_view k = key == nullptr
                                 ? std::string_view()
                                 : std::string_view(key, static_cast<std::size_t>(sqlite3_value_bytes(argv[1])));
  if (!key_is_text || (s->started && k <= s->last_key)) {
    s->out_of_order = true;
    return;
  }
  s->started = true;
  s->last_key.assign(k);
  s->total += value_is_null ? std::numeric_limits<double>::quiet_NaN() : sqlite3_value_double(argv[0]);
}

void sum_in_order_final(sqlite3_context* ctx) {
  SumInOrder* s = sum_state(ctx, SumState::Find);
  const bool out_of_order = s != nullptr && s->out_of_order;
  const double total = s != nullptr ? s->total : 0;
  delete s;
  if (out_of_order)
    sqlite3_result_error(ctx, "orx_sum_in_order: keys out of order", -1);
  else
    sqlite3_result_double(ctx, total);
}

// What the commit hook keeps of each library file that was replaced under its connections:
// whether the user was already told to restart (the advice comes with the first refused write
// only, the later ones just say what was not saved), and how many commits were refused. Keyed by
// the name and the file, so that an inode used again for another library starts afresh.
struct Replaced {
  bool told = false;
  std::uint64_t refused = 0;
};

// Guards g_replaced, g_closed and g_closed_refused.
std::mutex g_refusals_mutex;
std::map<std::tuple<std::string, std::uint64_t, std::uint64_t>, Replaced> g_replaced;
// The files closed to writes from outside (a library whose check failed), with the refusal's text.
std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> g_closed;
// How many commits to each closed file were refused.
std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> g_closed_refused;

int refuse_commit_to_replaced_file(void* arg) {
  auto* opened = static_cast<detail::OpenedFile*>(arg);
  struct stat now {};
  const bool same = ::stat(opened->path.c_str(), &now) == 0 && now.st_dev == opened->device &&
                    now.st_ino == opened->inode;
  const std::pair<std::uint64_t, std::uint64_t> key{opened->device, opened->inode};
  // A file that had pages and now is empty, has no header or ends inside a page was damaged from
  // outside (a checkpoint may shorten it, but only by whole pages).
  const std::uint64_t largest = opened->largest;
  const auto size = static_cast<std::uint64_t>(now.st_size);
  std::optional<std::string> not_whole;
  if (same && largest > 0)
    not_whole = size == 0 ? std::optional<std::string>("the library file was emptied")
                          : library_file_not_whole(opened->path);
  std::lock_guard lock(g_refusals_mutex);
  if (same) {
    if (!not_whole) {
      opened->largest = std::max(largest, size);
    } else if (!g_closed.contains(key)) {
      g_closed[key] = fmt::format(
          "The library file was damaged ({}) while Orlix View was running, so this change was not saved. Restart "
          "Orlix View to open its newest good copy.",
          *not_whole);
    }
    auto closed = g_closed.find(key);
    if (closed == g_closed.end()) {
      // A commit that wrote rows of the library itself (not only temporary tables) is a change, or
      // bookkeeping (changes.hpp). SQLite's update hook tells each row but those of a table emptied
      // whole or without rowids, which only its count of changes holds: rows it counts beyond those
      // told are a change.
      bool rows = opened->rows_in_transaction;
      bool settle = opened->any_rows_in_transaction;
      opened->rows_in_transaction = false;
      opened->any_rows_in_transaction = false;
      if (!rows) {
        const std::int64_t unseen = sqlite3_total_changes64(opened->db) - opened->rows_told;
        rows = unseen > opened->rows_unseen;
        opened->rows_unseen = unseen;
      }
      // The rows this commit wrote, told or not, are its own: none of them is counted again at the
      // next commit. A commit that found none leaves the count of a statement of its own (a table
      // emptied whole outside a transaction) for the next one, which finds it.
      // Every statement of a transaction ends before its COMMIT: its count is in already. A
      // statement outside one is counted after its commit, its told rows as one each until then.
      opened->settle_unseen = settle || rows;
      if (opened->rows_explicit) {
        detail::settle_unseen(*opened);
      } else if (opened->settle_unseen) {
        opened->rows_unseen = sqlite3_total_changes64(opened->db) - opened->rows_told + opened->told_in_transaction;
      }
      opened->rows_explicit = false;
      opened->told_in_transaction = 0;
      if (rows && sqlite3_txn_state(opened->db, "main") == SQLITE_TXN_WRITE) {
        note_commit(opened->device, opened->inode);
      }
      return 0;
    }
    opened->refusal = closed->second;
    ++g_closed_refused[key];
    return 1;
  }
  Replaced& file = g_replaced[{opened->path, opened->device, opened->inode}];
  opened->refusal = kLibraryReplacedText;
  if (!file.told) opened->refusal += kRestartAdvice;
  file.told = true;
  ++file.refused;
  return 1;
}

// Notes the file just opened and refuses every later commit once another file stands at its
// path. In-memory and temporary databases have no path and are left alone.
void watch_opened_file(detail::ConnectionState& state) {
  const char* name = sqlite3_db_filename(state.db, "main");
  if (name == nullptr || *name == '\0') return;
  struct stat st {};
  if (::stat(name, &st) != 0) return;
  state.opened = {name, st.st_dev, st.st_ino, {}, static_cast<std::uint64_t>(st.st_size), state.db};
  sqlite3_commit_hook(state.db, &refuse_commit_to_replaced_file, &state.opened);
  sqlite3_update_hook(
      state.db,
      +[](void* arg, int, const char* database, const char*, sqlite3_int64) {
        auto* opened = static_cast<detail::OpenedFile*>(arg);
        detail::settle_unseen(*opened);
        ++opened->rows_told;
        ++opened->told_in_transaction;
        if (!opened->any_rows_in_transaction) opened->rows_explicit = sqlite3_get_autocommit(opened->db) == 0;
        opened->any_rows_in_transaction = true;
        if (std::strcmp(database, "main") == 0) opened->rows_in_transaction = true;
      },
      &state.opened);
  sqlite3_rollback_hook(
      state.db,
      +[](void* arg) {
        auto* opened = static_cast<detail::OpenedFile*>(arg);
        opened->rows_in_transaction = false;
        opened->any_rows_in_transaction = false;
        opened->rows_explicit = false;
        opened->told_in_transaction = 0;
        // Nothing rolled back was written: what SQLite counted of it is no change.
        opened->settle_unseen = true;
        detail::settle_unseen(*opened);
        opened->settle_unseen = true;
      },
      &state.opened);
}

// A wait for a lock: tries again every millisecond at first, then every 5 ms, each try counted
// as a waiting writer, until the connection's time is up.
int wait_for_lock(void* arg, int tries) {
  auto* state = static_cast<detail::ConnectionState*>(arg);
  const auto now = std::chrono::steady_clock::now();
  if (tries == 0) state->busy_since = now;
  if (now - state->busy_since >= std::chrono::milliseconds(state->busy_ms)) return 0;
  note_waiting_writer();
  std::this_thread::sleep_for(std::chrono::milliseconds(tries < 100 ? 1 : 5));
  return 1;
}

void set_busy_wait(detail::ConnectionState& state, int milliseconds) {
  state.busy_ms = std::max(milliseconds, 0);
  if (state.busy_ms == 0)
    sqlite3_busy_handler(state.db, nullptr, nullptr);
  else
    sqlite3_busy_handler(state.db, &wait_for_lock, &state);
}

}  // namespace

std::uint64_t refused_commits_to(std::uint64_t device, std::uint64_t inode) {
  std::lock_guard lock(g_refusals_mutex);
  std::uint64_t refused = 0;
  for (const auto& [key, file] : g_replaced)
    if (std::get<1>(key) == device && std::get<2>(key) == inode) refused += file.refused;
  if (auto closed = g_closed_refused.find({device, inode}); closed != g_closed_refused.end()) refused += closed->second;
  return refused;
}

void refuse_writes_to(std::uint64_t device, std::uint64_t inode, const std::string& text) {
  std::lock_guard lock(g_refusals_mutex);
  if (text.empty()) {
    g_closed.erase({device, inode});
    g_closed_refused.erase({device, inode});
  } else if (!g_closed.contains({device, inode}))
    g_closed[{device, inode}] = text;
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
  set_busy_wait(*state, 5000);
  rc = sqlite3_create_function_v2(state->db, "orx_sum_in_order", 2, SQLITE_UTF8, nullptr, nullptr, &sum_in_order_step,
                                  &sum_in_order_final, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(state->db)));
  rc = register_in_trash(state->db, &state->trash);
  if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(state->db)));
  watch_opened_file(*state);
  return Connection(std::move(state));
}

std::expected<void, std::string> Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  detail::settle_unseen(state_->opened);
  int rc = sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return {};
  std::string message = err != nullptr && sqlite3_extended_errcode(state_->db) != SQLITE_CONSTRAINT_COMMITHOOK
                            ? err
                            : state_->error();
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
  int rc = sqlite3_prepare_v3(state_->db, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                              nullptr);
  // Outside a transaction another connection's change of the schema can land in the middle of
  // the preparation (a trigger's search index, connecting, reads the newer schema and drops this
  // connection's copy under the parser), and the next table looked up is then missing. Prepared
  // again, the statement reads the schema afresh; a table that is really missing fails again.
  if (rc == SQLITE_ERROR && !in_transaction() && std::string_view(sqlite3_errmsg(state_->db)).starts_with("no such "))
    rc = sqlite3_prepare_v3(state_->db, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                            nullptr);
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

void Connection::busy_timeout(int milliseconds) { set_busy_wait(*state_, milliseconds); }
int Connection::busy_timeout_ms() const { return state_->busy_ms; }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(state_->db) == 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(state_->db); }

std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(state_->db); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(state_->db); }

int Connection::extended_errcode() const { return sqlite3_extended_errcode(state_->db); }

std::string Connection::errmsg() const { return state_->error(); }

sqlite3* Connection::raw() const { return state_ ? state_->db : nullptr; }

void Connection::close() { state_.reset(); }

}  // namespace orlix::db
