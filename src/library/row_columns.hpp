#pragma once
// Column reads for the asset rows, strict or lenient as each member's rule says. The first
// failure is kept, so a row is read in one go and checked once.
#include <cstdint>
#include <optional>
#include <string>

#include "db/statement.hpp"

namespace orlix::library {

class RowColumns {
 public:
  explicit RowColumns(const db::Statement& st) : st_(st) {}

  // Integer; anything else fails.
  std::int64_t int64(int i);
  // Integer or NULL (none); anything else fails.
  std::optional<std::int64_t> opt_int64(int i);
  // Integer, NULL giving 0; anything else fails.
  std::int64_t int64_or_zero(int i);
  // Integer, anything else giving 0.
  std::int64_t int64_lenient(int i);
  // A 32-bit count: NULL gives 0; another class or a value out of range fails.
  std::int32_t count32(int i);
  // true for a 32-bit integer other than 0; false for everything else.
  bool flag(int i);
  // UTF-8 text; anything else fails.
  std::string text(int i);
  // UTF-8 text or NULL (none); anything else fails.
  std::optional<std::string> opt_text(int i);
  // UTF-8 text, NULL giving ""; anything else fails.
  std::string text_or_empty(int i);
  // UTF-8 text, anything else giving none.
  std::optional<std::string> text_lenient(int i);
  // A real or an integer (as a real), NULL giving none; anything else fails.
  std::optional<double> opt_real(int i);

  const std::optional<std::string>& error() const { return error_; }

 private:
  db::ColumnType type(int i) const { return st_.column_type(i); }
  void fail_type(int i);

  const db::Statement& st_;
  std::optional<std::string> error_;
};

struct AssetRecord;
// Columns 0 to 6 that the listing's row and the details' row share, read alike: id, name, path,
// type, class, top-level folder, size in KB.
void read_leading_columns(RowColumns& c, AssetRecord& r);

}  // namespace orlix::library
