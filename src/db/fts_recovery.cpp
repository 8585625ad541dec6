/*
 * Rebuilds the search index from the library's own tables and answers two questions about the
 * schema text SQLite keeps in sqlite_master. The rebuild drops the triggers, then the table,
 * creates and fills a new table and puts the triggers back; a step that fails returns before the
 * commit. The two checks only read, and they compare text, so they depend on the exact wording the
 * index and its triggers were created with.
 */
#include "db/fts_recovery.hpp"

#include <chrono>
#include <string_view>

#include "db/connection_setup.hpp"
#include "db/elapsed.hpp"
#include "db/failed.hpp"
#include "db/fts.hpp"
#include "db/sql.hpp"
#include "db/transaction.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace {

std::string drop_triggers_batch() {
  std::string sql;
  for (auto name : fts::kTriggerNames) sql += fmt::format("DROP TRIGGER IF EXISTS {}; ", name);
  return sql;
}

std::string create_triggers_batch() {
  std::string sql;
  for (auto create : fts::kStoredTriggers) {
    sql += create;
    sql += ' ';
  }
  return sql;
}

}  // namespace

std::expected<std::uint64_t, std::string> recreate_fts_index(Connection& conn) {
  log::out("[FTS Recovery] 🔄 Starting FULL FTS5 index recreation (contentless - rebuild not supported)...");
  const auto start = std::chrono::steady_clock::now();

  // The dropped index's pages and those the fill writes over are journaled statement by
  // statement: in files, not in memory.
  TempOnDisk temp(conn);
  // Immediate takes the write lock at once, so no other writer can change the assets between the
  // fill and the new triggers.
  auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
  if (!tx) return failed("Failed to start transaction", tx.error());

  log::out("[FTS Recovery] 🗑️ Dropping FTS triggers...");
  if (auto r = conn.exec(drop_triggers_batch()); !r) return failed("Failed to drop triggers", r.error());

  log::out("[FTS Recovery] 🗑️ Dropping corrupted FTS table...");
  if (auto r = conn.exec("DROP TABLE IF EXISTS assets_fts"); !r) return failed("Failed to drop FTS table", r.error());

  log::out("[FTS Recovery] 📦 Creating new FTS5 table...");
  if (auto r = conn.exec(fts::kStoredTable); !r) return failed("Failed to create FTS table", r.error());

  log::out("[FTS Recovery] 📥 Repopulating FTS index from existing data...");
  std::uint64_t indexed = 0;
  {
    auto st = conn.prepare(fts::kPopulate);
    if (!st) return failed("Failed to populate FTS", st.error());
    if (auto r = st->run(); !r) return failed("Failed to populate FTS", r.error());
    // Read right after the fill: SQLite's count belongs to the latest INSERT, UPDATE or DELETE on
    // the connection.
    indexed = static_cast<std::uint64_t>(conn.changes());
  }

  log::out("[FTS Recovery] 🔧 Recreating FTS triggers...");
  if (auto r = conn.exec(create_triggers_batch()); !r) return failed("Failed to create triggers", r.error());

  if (auto r = tx->commit(); !r) return failed("Failed to commit FTS recreation", r.error());

  log::out("[FTS Recovery] ✅ FTS5 index successfully recreated! {} assets indexed in {}", indexed,
           elapsed_since(start));
  return indexed;
}

bool fts_is_contentless(Connection& conn) {
  auto st = sql::first_row(conn, "SELECT sql FROM sqlite_master WHERE type='table' AND name='assets_fts'");
  // No row answers false too, so a library without the table does not count as contentless.
  return st && st->column_text(0).find("content=''") != std::string::npos;
}

std::expected<std::optional<std::string>, std::string> trigger_of_form(Connection& conn, std::string_view name,
                                                                       std::string_view expected) {
  Statement st = ORLIX_TRY(conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?"));
  st.bind(1, name);
  // A missing trigger is an answer, not an error; a failed query leaves through ORLIX_TRY instead.
  if (!ORLIX_TRY(st.step())) return std::nullopt;
  // SQLite stores a trigger's text without the closing semicolon, so "... END;" has to be compared
  // as "... END".
  if (expected.ends_with(';')) expected.remove_suffix(1);
  if (st.column_type(0) != ColumnType::Text || st.column_text(0) != expected) return std::nullopt;
  return st.column_text(0);
}

}  // namespace orlix::db
