#include "library/asset_loader_sizes.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "db/sql.hpp"
#include "util/expected.hpp"
#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace orlix::library {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The stem of a file name: without its final extension, a name whose only "." leads kept
// whole, nothing for "..".
std::string_view stem_of(std::string_view name) {
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

using SizeMap = std::unordered_map<std::string, double>;

// The members of a dependency object, each name once with its last value; none when the text
// is not an object of numbers only.
std::optional<SizeMap> read_dependency_sizes(std::string_view text) {
  if (!utf8::is_valid(text)) return std::nullopt;
  strict_json::Cursor c(text, 2);
  if (c.peek() != strict_json::Kind::Object || !c.begin_object()) return std::nullopt;
  SizeMap members;
  while (auto key = c.next_key()) {
    std::string name(*key);
    if (c.peek() != strict_json::Kind::Number) return std::nullopt;
    strict_json::Number n;
    if (!c.read_number(n)) return std::nullopt;
    members.insert_or_assign(std::move(name), n.real);
  }
  if (!c.ok() || !c.finish()) return std::nullopt;
  return members;
}

std::uint64_t bytes_of_kilobytes(double kilobytes) {
  const double bytes = kilobytes * 1024.0;
  if (std::isnan(bytes) || bytes <= 0) return 0;
  // 2^64 exactly: every double below it converts without overflow.
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace

std::string content_key_of(std::string_view path) {
  for (std::string_view content : {"Content/", "Content\\"})
    if (path.starts_with(content)) {
      path.remove_prefix(content.size());
      break;
    }
  // A trailing separator names no further component: "a/b/" is the folder a and the name b.
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  std::string_view folder;
  std::string_view name = path;
  for (std::size_t i = path.size(); i-- > 0;)
    if (is_separator(path[i])) {
      folder = path.substr(0, i);
      name = path.substr(i + 1);
      break;
    }
  while (!folder.empty() && is_separator(folder.back())) folder.remove_suffix(1);
  std::string key = "/Game/";
  if (!folder.empty() && folder != ".") {
    for (char c : folder) key += c == '\\' ? '/' : c;
    key += '/';
  }
  key += stem_of(name);
  return key;
}

std::expected<std::uint64_t, std::string> calculate_unique_size(db::Connection& conn, std::string_view query,
                                                                const std::vector<SqlValue>& params) {
  db::Statement st = ORLIX_TRY(conn.prepare(query));
  bind_values(st, params);
  SizeMap sizes;
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    std::optional<std::string> source;
    if (!row.column_is_null(0)) source = ORLIX_TRY(db::sql::text_column(row, 0));
    const std::int64_t own = row.column_type(1) == db::ColumnType::Integer ? row.column_int64(1) : 0;
    if (source) sizes.try_emplace(content_key_of(*source), static_cast<double>(own) / 1024.0);
    if (row.column_type(2) != db::ColumnType::Text) continue;
    if (auto members = read_dependency_sizes(row.column_text(2)))
      for (auto& [name, kilobytes] : *members) sizes.try_emplace(name, kilobytes);
  }
  if (rows.error()) return std::unexpected(*rows.error());
  double total = 0;
  for (const auto& [key, kilobytes] : sizes) total += kilobytes;
  return bytes_of_kilobytes(total);
}

}  // namespace orlix::library
