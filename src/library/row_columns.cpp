/*
 * Reads one row of a statement column by column, testing each value's storage class before
 * fetching it. A strict read that fails returns a placeholder (0, an empty text or none) and notes
 * the reason in `error_`, so the values count only once `error()` is found empty. The nullable
 * reads test for NULL first and leave the rest to the strict ones.
 */
#include "library/row_columns.hpp"

#include <fmt/format.h>

#include <limits>

#include "util/utf8.hpp"

namespace orlix::library {

using db::ColumnType;

void RowColumns::fail_type(int i) {
  if (error_) return;
  error_ = fmt::format("Invalid column type {} at index: {}, name: {}", db::column_type_name(type(i)), i,
                       st_.column_name(i));
}

std::int64_t RowColumns::int64(int i) {
  if (type(i) != ColumnType::Integer) {
    fail_type(i);
    return 0;
  }
  return st_.column_int64(i);
}

std::optional<std::int64_t> RowColumns::opt_int64(int i) {
  if (type(i) == ColumnType::Null) return std::nullopt;
  return int64(i);
}

std::int64_t RowColumns::int64_or_zero(int i) { return type(i) == ColumnType::Null ? 0 : int64(i); }

// Never touches `error_`, so a wrong class cannot be told from a stored 0.
std::int64_t RowColumns::int64_lenient(int i) { return type(i) == ColumnType::Integer ? st_.column_int64(i) : 0; }

std::int32_t RowColumns::count32(int i) {
  if (type(i) == ColumnType::Null) return 0;
  const std::int64_t v = int64(i);
  // 2147483647 is returned, 2147483648 fails. A wrong class arrives here as 0 with its error
  // already set.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    if (!error_) error_ = fmt::format("Integer {} out of range at index {}", v, i);
    return 0;
  }
  return static_cast<std::int32_t>(v);
}

bool RowColumns::flag(int i) {
  if (type(i) != ColumnType::Integer) return false;
  const std::int64_t v = st_.column_int64(i);
  // 2 and -1 give true; 4294967296 does not fit 32 bits and gives false.
  return v != 0 && v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

std::string RowColumns::text(int i) {
  if (type(i) != ColumnType::Text) {
    fail_type(i);
    return {};
  }
  std::string s = st_.column_text(i);
  // SQLite does not check that stored text is UTF-8, so the bytes are tested here.
  if (!utf8::is_valid(s)) {
    if (!error_) error_ = fmt::format("Invalid UTF-8 text at index: {}, name: {}", i, st_.column_name(i));
    return {};
  }
  return s;
}

std::optional<std::string> RowColumns::opt_text(int i) {
  if (type(i) == ColumnType::Null) return std::nullopt;
  return text(i);
}

std::string RowColumns::text_or_empty(int i) { return type(i) == ColumnType::Null ? std::string() : text(i); }

std::optional<std::string> RowColumns::text_lenient(int i) {
  if (type(i) != ColumnType::Text) return std::nullopt;
  std::string s = st_.column_text(i);
  if (!utf8::is_valid(s)) return std::nullopt;
  return s;
}

std::optional<double> RowColumns::opt_real(int i) {
  switch (type(i)) {
    case ColumnType::Null: return std::nullopt;
    case ColumnType::Real: return st_.column_double(i);
    // Above 2^53 in magnitude a double may lose the integer's lowest digits.
    case ColumnType::Integer: return static_cast<double>(st_.column_int64(i));
    default: fail_type(i); return std::nullopt;
  }
}

}  // namespace orlix::library
