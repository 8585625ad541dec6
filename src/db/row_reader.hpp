#pragma once
// Typed reads of the current row, for mapping rows to records. A read is strict: an integer
// is never taken from a text or a fraction, a NULL only where the record allows it. The first
// failed read is kept, so a record is mapped in one go and checked once.
#include <cstdint>
#include <optional>
#include <string>

namespace orlix::db {

class Statement;

class RowReader {
 public:
  explicit RowReader(const Statement& st) : st_(st) {}

  std::int64_t int64(int index);
  std::int32_t int32(int index);
  std::string text(int index);
  std::optional<std::int64_t> opt_int64(int index);
  std::optional<std::string> opt_text(int index);

  // The text of the first read that failed, if any.
  const std::optional<std::string>& error() const { return error_; }

 private:
  bool is_null(int index) const;
  void fail_type(int index);

  const Statement& st_;
  std::optional<std::string> error_;
};

}  // namespace orlix::db
