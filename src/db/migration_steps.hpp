#pragma once
// The numbered migration steps as a table of records, read by the runner in db/migrations.cpp,
// and the log line and probe the steps share with it.
#include <fmt/format.h>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "db/connection.hpp"
#include "db/migration_inputs.hpp"
#include "util/log.hpp"

namespace orlix::db::migration {

using StepResult = std::expected<void, std::string>;

// How the runner answers a step that failed.
enum class OnFailure {
  Report,  // prints "Migration v<N> failed: <error>" and answers the same text
  PassOn,  // answers the step's own error text and prints nothing
};

struct Step {
  int version;
  const char* description;  // the text of its schema_version row
  StepResult (*run)(Connection&, const MigrationServices&);
  OnFailure on_failure = OnFailure::Report;
};

// Steps 2 to kSchemaVersionLatest, in order. Each runs in its own transaction together with
// its version row.
std::span<const Step> steps();

// A line of the migrations: "[DB Migration] " and the text, on standard output.
template <class... A>
void mlog(fmt::format_string<A...> f, A&&... args) {
  log::out_line("[DB Migration] " + fmt::format(f, std::forward<A>(args)...));
}

// Whether the table has the column; a failed look counts as absent.
bool column_exists(Connection& c, std::string_view table, std::string_view column);

}  // namespace orlix::db::migration
