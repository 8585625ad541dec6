/*
 * Runs SQL handed in by the caller: one function writes every pairing of two id lists in a single
 * transaction, the other reads one row by name and then issues at most one UPDATE. They share only
 * the connection.
 */
#include "organize/label_writes.hpp"

#include "db/connection.hpp"
#include "db/row_reader.hpp"
#include "db/sql.hpp"
#include "db/transaction.hpp"
#include "util/expected.hpp"

namespace orlix::organize {

std::expected<void, std::string> write_pairs(db::Connection& conn, std::string_view sql,
                                             const std::vector<std::int64_t>& firsts,
                                             const std::vector<std::int64_t>& seconds) {
  // Immediate takes the write lock here, so a competing writer is met before the first pair, not
  // midway.
  auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  {
    db::Statement st = ORLIX_TRY(conn.prepare(sql));
    for (const std::int64_t first : firsts)
      for (const std::int64_t second : seconds) {
        // SQLite refuses new bindings on a statement that was stepped and not reset.
        st.reset();
        st.bind(1, first).bind(2, second);
        ORLIX_TRY(st.run());
      }
  }  // the statement goes back to the cache before COMMIT
  return tx.commit();
}

std::expected<std::optional<std::int64_t>, std::string> revive_by_name(db::Connection& conn,
                                                                       std::string_view lookup_sql,
                                                                       std::string_view table,
                                                                       const std::string& name) {
  std::int64_t id = 0, deleted = 0;
  std::string stored;
  {
    db::Statement found = ORLIX_TRY(db::sql::prepare_bound(conn, lookup_sql, name));
    if (!ORLIX_TRY(found.step())) return std::optional<std::int64_t>();
    db::RowReader r(found);
    id = r.int64(0);
    // A NULL mark counts as live, so such a row is at most re-spelt.
    deleted = found.column_is_null(1) ? 0 : r.int64(1);
    stored = r.text(2);
    if (r.error()) return std::unexpected(*r.error());
  }
  // Tested before the spelling, so a row with deleted = 5 is revived even when its name already
  // matches.
  if (deleted > 0)
    ORLIX_TRY(db::sql::execute(conn, fmt::format("UPDATE {} SET deleted = 0, name = ? WHERE id = ?", table), name, id));
  else if (stored != name)
    ORLIX_TRY(db::sql::execute(conn, fmt::format("UPDATE {} SET name = ? WHERE id = ?", table), name, id));
  return std::optional<std::int64_t>(id);
}

}  // namespace orlix::organize
