/*
 * Takes a library from a path on disk to one migrated connection, in stages that each build on the
 * one before. A stage that fails ends the start with its error text, except the undo of unfinished
 * changes, whose failure is only logged. That undo comes after the migrations because step 34
 * makes the journal it reads. The table report comes last and cannot fail the start: a query that
 * fails there only shortens the log.
 */
#include "db/library_init.hpp"

#include <algorithm>
#include <vector>

#include "db/library_files.hpp"
#include "db/sql.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace fs = std::filesystem;

namespace {

// One line per table, and the DDL of the two collection tables, for the start-up log.
void report_tables(Connection& conn) {
  std::vector<std::string> names;
  if (auto st = conn.prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    sql::Rows rows(*st);
    for (const Statement& row : rows) names.push_back(row.column_text(0));
    if (rows.error()) names.clear();  // a list cut short is not printed
  }
  log::out("[Orlix DB] ✅ БД ініціалізовано успішно");
  std::string list = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += ", ";
    list += '"' + names[i] + '"';
  }
  list += "]";
  log::out("[Orlix DB] 📊 Створені таблиці: {}", list);
  for (const char* table : {"collections", "asset_collections"}) {
    if (std::find(names.begin(), names.end(), table) == names.end()) continue;
    log::out("[Orlix DB] ✅ Таблиця '{}' існує", table);
    if (auto st = sql::first_row(conn,
                                 fmt::format("SELECT sql FROM sqlite_master WHERE type='table' AND name='{}'", table)))
      log::out("[Orlix DB] 📝 Schema '{}': {}", table, st->column_text(0));
  }
}

}  // namespace

std::expected<Connection, std::string> init_db(const fs::path& db_path, const MigrationServices& services) {
  log::out("[Orlix DB] 📂 Шлях до БД: {}", db_path.string());
  if (auto made = create_private_library(db_path); !made) return std::unexpected(made.error());
  auto conn = Connection::open(db_path);
  if (!conn) return std::unexpected(conn.error());
  if (auto r = conn->exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                          "PRAGMA busy_timeout = 30000; PRAGMA wal_autocheckpoint = 4000;");
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = run_migrations(*conn, services); !r) return std::unexpected(r.error());
  // A failed undo leaves the journal, which the next start reads again: the library stays usable.
  if (services.undo_interrupted_changes)
    if (auto r = services.undo_interrupted_changes(*conn); !r)
      log::err("[Orlix DB] ⚠️ Failed to roll back an unfinished change (tried again at the next start): {}",
               r.error());
  report_tables(*conn);
  // `*conn` is an lvalue, so without the move the return would ask for a copy.
  return std::move(*conn);
}

}  // namespace orlix::db
