#pragma once
// Helpers of the database tests: reading rows as text, quiet migrations, refused statements.
// Opening and migrating a library file are in library.hpp, which benchmarks share.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "db/migrations.hpp"
#include "db/connection.hpp"
#include "library.hpp"

namespace orlix::test {

using Rows = std::vector<std::vector<std::string>>;

// Every row of a query, each value written with its storage class ("NULL", "i:5",
// "r:1.5", "t:text") so that 5 and '5' differ.
Rows rows(db::Connection& conn, std::string_view sql);
// The first value of the first row, as `rows` writes it.
std::string value(db::Connection& conn, std::string_view sql);

// Services whose preview finder answers "<uproject path>.png" for paths containing "Alpha"
// and records every path it was asked about.
db::MigrationServices recording_services(std::vector<std::string>* asked);

// An operation's answer as text: its value ("ok" for one that cannot be written), or
// "error: " and its error text.
template <class T>
std::string outcome(const std::expected<T, std::string>& r) {
  if (!r) return "error: " + r.error();
  if constexpr (std::is_void_v<T>) {
    return "ok";
  } else if constexpr (fmt::is_formattable<T>::value) {
    return fmt::format("{}", *r);
  } else {
    return "ok";
  }
}

// `migrated`, with the migration lines kept off standard output.
db::Connection quiet_migrated(const std::filesystem::path& path);

// While alive, refuses at prepare time every access for which `deny(action, arg1, arg2)`
// answers true (SQLite's authorizer codes and texts; absent texts are empty), so that a
// chosen statement fails with "access to ... is prohibited" or "not authorized".
class Denial {
 public:
  using Rule = std::function<bool(int action, std::string_view arg1, std::string_view arg2)>;
  Denial(db::Connection& conn, Rule deny);
  ~Denial();
  Denial(const Denial&) = delete;
  Denial& operator=(const Denial&) = delete;

 private:
  db::Connection& conn_;
  std::unique_ptr<Rule> rule_;
};

}  // namespace orlix::test
