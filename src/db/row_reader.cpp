/*
 * Checks the stored type of a column before reading it; a mismatch records an error and yields 0
 * or an empty string, so the values count only if error() is empty afterwards.
 */
#include "db/row_reader.hpp"

#include <fmt/format.h>

#include <limits>

#include "db/statement.hpp"

namespace orlix::db {

bool RowReader::is_null(int index) const { return st_.column_type(index) == ColumnType::Null; }

void RowReader::fail_type(int index) {
  if (error_) return;
  error_ = fmt::format("Invalid column type {} at index: {}, name: {}", column_type_name(st_.column_type(index)), index,
                       st_.column_name(index));
}

std::int64_t RowReader::int64(int index) {
  if (st_.column_type(index) != ColumnType::Integer) {
    fail_type(index);
    return 0;
  }
  return st_.column_int64(index);
}

std::int32_t RowReader::int32(int index) {
  std::int64_t v = int64(index);
  // A failed int64 read gives 0, which passes this check, so its type error stands; 2147483648 is
  // one too large and fails here.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    if (!error_) error_ = fmt::format("Integer {} out of range at index {}", v, index);
    return 0;
  }
  return static_cast<std::int32_t>(v);
}

std::string RowReader::text(int index) {
  if (st_.column_type(index) != ColumnType::Text) {
    fail_type(index);
    return {};
  }
  return st_.column_text(index);
}

std::optional<std::int64_t> RowReader::opt_int64(int index) {
  // NULL must be caught first, as int64 would record it as an error; a text column still fails and
  // yields 0, not nullopt.
  if (is_null(index)) return std::nullopt;
  return int64(index);
}

std::optional<std::string> RowReader::opt_text(int index) {
  if (is_null(index)) return std::nullopt;
  return text(index);
}

}  // namespace orlix::db
