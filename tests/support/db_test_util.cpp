/*
 * Gives database tests readable query results, silent migrations and statements that fail on
 * demand. Query errors are reported as test failures and the rows read so far are returned, so a
 * test goes on to its own comparison.
 */
#include "db_test_util.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>

namespace orlix::test {

Rows rows(db::Connection& conn, std::string_view sql) {
  Rows out;
  auto st = conn.prepare(sql);
  if (!st) {
    ADD_FAILURE() << st.error() << " in " << sql;
    return out;
  }
  while (true) {
    auto more = st->step();
    // A step has three outcomes: an error, false at the end of the rows, or true with a row to
    // read.
    if (!more) {
      ADD_FAILURE() << more.error() << " in " << sql;
      return out;
    }
    if (!*more) return out;
    std::vector<std::string> row;
    for (int i = 0; i < st->column_count(); ++i) {
      switch (st->column_type(i)) {
        case db::ColumnType::Null: row.push_back("NULL"); break;
        case db::ColumnType::Integer: row.push_back(fmt::format("i:{}", st->column_int64(i))); break;
        case db::ColumnType::Real: row.push_back(fmt::format("r:{}", st->column_double(i))); break;
        case db::ColumnType::Text: row.push_back("t:" + st->column_text(i)); break;
        case db::ColumnType::Blob: row.push_back(fmt::format("b:{}", st->column_blob(i).size())); break;
      }
    }
    out.push_back(std::move(row));
  }
}

std::string value(db::Connection& conn, std::string_view sql) {
  Rows r = rows(conn, sql);
  if (r.empty() || r.front().empty()) return "<no row>";
  return r.front().front();
}

db::MigrationServices recording_services(std::vector<std::string>* asked) {
  return {.find_project_preview = [asked](const std::string& p) -> std::optional<std::string> {
            asked->push_back(p);
            if (p.find("Alpha") == std::string::npos) return std::nullopt;
            return p + ".png";
          },
          .normalize_path_for_storage = [](const std::string& p) { return p; }};
}

db::Connection quiet_migrated(const std::filesystem::path& path) {
  // The capture has to end on both paths, since GoogleTest allows one stdout capture at a time and
  // a leftover one would break the next.
  testing::internal::CaptureStdout();
  try {
    db::Connection conn = migrated(path);
    testing::internal::GetCapturedStdout();
    return conn;
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
}

namespace {
int authorize(void* rule, int action, const char* a, const char* b, const char*, const char*) {
  const auto& deny = *static_cast<Denial::Rule*>(rule);
  return deny(action, a != nullptr ? a : "", b != nullptr ? b : "") ? SQLITE_DENY : SQLITE_OK;
}
}  // namespace

// SQLite keeps the raw rule pointer, so the rule lives on the heap at a fixed address. A
// connection has one authorizer, so a second Denial on it replaces the first.
Denial::Denial(db::Connection& conn, Rule deny) : conn_(conn), rule_(std::make_unique<Rule>(std::move(deny))) {
  sqlite3_set_authorizer(conn_.raw(), authorize, rule_.get());
}

// Runs before rule_ is destroyed, so SQLite does not keep a dangling pointer; the connection must
// still be alive.
Denial::~Denial() { sqlite3_set_authorizer(conn_.raw(), nullptr, nullptr); }

}  // namespace orlix::test
