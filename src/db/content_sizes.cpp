#include "db/content_sizes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/changes.hpp"
#include "db/sql.hpp"
#include "db/transaction.hpp"
#include "util/expected.hpp"
#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace orlix::db {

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

// The three columns of an asset's row that name its packages.
struct AssetRow {
  std::optional<std::string> source;
  std::int64_t own = 0;
  std::optional<std::string> dependencies;
};

// Reads columns 0 to 2 (source path, own size, dependency sizes); fails as the size reading
// always has when the source path is neither text nor NULL.
std::expected<AssetRow, std::string> read_asset_row(const Statement& row) {
  AssetRow out;
  if (!row.column_is_null(0)) out.source = ORLIX_TRY(sql::text_column(row, 0));
  out.own = row.column_type(1) == ColumnType::Integer ? row.column_int64(1) : 0;
  if (row.column_type(2) == ColumnType::Text) out.dependencies = row.column_text(2);
  return out;
}

// One asset's packages as its row gives them: its own first, then each dependency whose key
// differs from it. `members` is scratch space kept between calls.
template <typename Visit>
void packages_of(const AssetRow& row, DependencySizes& members, Visit&& visit) {
  std::string own_key;
  if (row.source) {
    own_key = content_key_of(*row.source);
    visit(own_key, static_cast<double>(row.own) / 1024.0);
  }
  if (!row.dependencies || !read_dependency_sizes(*row.dependencies, members)) return;
  for (const auto& [name, kilobytes] : members)
    if (!row.source || name != own_key) visit(name, kilobytes);
}

// The row's columns in the order the size reading has always read them, so that a failure
// names the same column at the same place. The marks lead (a cross join keeps that order): a
// walk of the assets would read every row to find the few marked ones.
constexpr std::string_view kMarkedRows =
    "SELECT a.source_rel_path, a.size_bytes, a.dependency_sizes_json, a.id, a.in_trash FROM content_sizes_stale s "
    "CROSS JOIN assets a ON a.id = s.asset_id";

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

bool read_dependency_sizes(std::string_view text, DependencySizes& members) {
  members.clear();
  if (utf8::first_invalid(text)) return false;
  strict_json::Cursor c(text, 2);
  if (c.peek() != strict_json::Kind::Object || !c.begin_object()) return false;
  std::string name;
  while (auto key = c.next_key()) {
    name.assign(*key);
    if (c.peek() != strict_json::Kind::Number) return false;
    strict_json::Number n;
    if (!c.read_number(n)) return false;
    members.insert_or_assign(name, n.real);
  }
  return c.ok() && c.finish();
}

std::uint64_t bytes_of_kilobytes(double kilobytes) {
  const double bytes = kilobytes * 1024.0;
  if (std::isnan(bytes) || bytes <= 0) return 0;
  // 2^64 exactly: every double below it converts without overflow.
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

std::expected<std::uint64_t, std::string> mend_content_sizes(Connection& conn) {
  Statement marked = ORLIX_TRY(conn.prepare(kMarkedRows));
  Statement clear = ORLIX_TRY(conn.prepare("DELETE FROM asset_content_sizes WHERE asset_id = ?"));
  Statement insert = ORLIX_TRY(conn.prepare(
      "INSERT OR REPLACE INTO asset_content_sizes (asset_id, content_key, kilobytes, in_trash) VALUES (?, ?, ?, ?)"));
  std::vector<std::int64_t> unreadable;
  std::uint64_t written = 0;
  DependencySizes members;
  sql::Rows rows(marked);
  for (const Statement& row : rows) {
    const std::int64_t id = row.column_int64(3);
    auto asset = read_asset_row(row);
    if (!asset) {
      unreadable.push_back(id);
      continue;
    }
    const std::int64_t in_trash = row.column_int64(4);
    ORLIX_TRY(clear.bind(1, id).run());
    clear.reset();
    std::optional<std::string> failure;
    packages_of(*asset, members, [&](const std::string& key, double kilobytes) {
      if (failure) return;
      if (auto r = insert.bind(1, id).bind(2, key).bind(3, kilobytes).bind(4, in_trash).run(); !r) failure = r.error();
      insert.reset();
    });
    if (failure) return std::unexpected(*failure);
    ++written;
  }
  if (rows.error()) return std::unexpected(*rows.error());
  // Emptying an empty table still writes its page: with no mark there is nothing to clear (a
  // mark of an asset that is gone is cleared all the same). Marks that are all of unreadable
  // rows, nothing written, stay as they are: cleared and made again, they would be a change of the
  // library at every run while nothing changed.
  const std::int64_t marks = ORLIX_TRY(conn.query_int64("SELECT COUNT(*) FROM content_sizes_stale"));
  if (written == 0 && static_cast<std::size_t>(marks) == unreadable.size()) return written;
  const bool any_mark = written > 0 || !unreadable.empty() || marks != 0;
  if (any_mark) ORLIX_TRY(conn.exec("DELETE FROM content_sizes_stale"));
  if (!unreadable.empty()) {
    Statement keep = ORLIX_TRY(conn.prepare("INSERT OR IGNORE INTO content_sizes_stale (asset_id) VALUES (?)"));
    for (std::int64_t id : unreadable) {
      ORLIX_TRY(keep.bind(1, id).run());
      keep.reset();
    }
  }
  return written;
}

namespace {

// The sum of the package rows, read afresh.
std::expected<std::uint64_t, std::string> summed_library_size(Connection& conn, bool& marks_waiting) {
  // The marked assets outside the trash, read from their rows: per key the lowest asset id wins.
  std::map<std::string, std::pair<std::int64_t, double>> marked_sizes;
  std::unordered_set<std::int64_t> marked_ids;
  {
    Statement marked = ORLIX_TRY(conn.prepare(fmt::format("{} WHERE a.in_trash = 0", kMarkedRows)));
    DependencySizes members;
    sql::Rows rows(marked);
    for (const Statement& row : rows) {
      const std::int64_t id = row.column_int64(3);
      const AssetRow asset = ORLIX_TRY(read_asset_row(row));
      marked_ids.insert(id);
      packages_of(asset, members, [&](const std::string& key, double kilobytes) {
        auto [it, added] = marked_sizes.try_emplace(key, id, kilobytes);
        if (!added && id < it->second.first) it->second = {id, kilobytes};
      });
    }
    if (rows.error()) return std::unexpected(*rows.error());
  }
  // An asset marked in the trash is not summed, yet its mark still means the rows are behind.
  marks_waiting = !marked_ids.empty() ||
                  ORLIX_TRY(conn.query_int64("SELECT EXISTS (SELECT 1 FROM content_sizes_stale)")) != 0;

  // Nothing marked: the index is grouped and summed inside the database, key by key in order,
  // each key's lowest asset id giving its size. Should the rows come in another order the sum
  // refuses, and the walk below answers.
  if (marked_ids.empty()) {
    Statement sum = ORLIX_TRY(conn.prepare(
        "SELECT orx_sum_in_order(kilobytes, content_key) FROM (SELECT content_key, MIN(asset_id), kilobytes FROM "
        "asset_content_sizes WHERE in_trash = 0 GROUP BY content_key ORDER BY content_key)"));
    // A NaN (a size that is no number) comes back as NULL.
    if (auto row = sum.step(); row && *row)
      return bytes_of_kilobytes(sum.column_is_null(0) ? std::numeric_limits<double>::quiet_NaN()
                                                      : sum.column_double(0));
  }

  // The rows in key order: each key's first row is its lowest asset id; a marked asset's rows
  // are out of date and passed over.
  double total = 0;
  auto next_marked = marked_sizes.begin();
  Statement st = ORLIX_TRY(conn.prepare(
      "SELECT content_key, asset_id, kilobytes FROM asset_content_sizes WHERE in_trash = 0 ORDER BY content_key, "
      "asset_id"));
  std::string current;
  bool started = false;
  sql::Rows rows(st);
  for (const Statement& row : rows) {
    const std::int64_t id = row.column_int64(1);
    if (!marked_ids.empty() && marked_ids.contains(id)) continue;
    // Read in place and copied only when the key changes.
    const std::string_view key = row.column_text_view(0);
    if (started && key == current) continue;
    started = true;
    current.assign(key);
    for (; next_marked != marked_sizes.end() && next_marked->first < current; ++next_marked)
      total += next_marked->second.second;
    double kilobytes = row.column_is_null(2) ? std::numeric_limits<double>::quiet_NaN() : row.column_double(2);
    if (next_marked != marked_sizes.end() && next_marked->first == current) {
      if (next_marked->second.first < id) kilobytes = next_marked->second.second;
      ++next_marked;
    }
    total += kilobytes;
  }
  if (rows.error()) return std::unexpected(*rows.error());
  for (; next_marked != marked_sizes.end(); ++next_marked) total += next_marked->second.second;
  return bytes_of_kilobytes(total);
}

// Keeps a sum made while no asset was marked. Never waits for the write lock: while another
// connection writes, the rows are changing anyway. The sum and the write share one read of the
// library, so a change committed in between fails the write instead of keeping a stale total.
void keep_library_size(Connection& conn, std::uint64_t bytes) {
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return;
  const int waited = conn.busy_timeout_ms();
  conn.busy_timeout(0);
  if (auto st = conn.prepare("INSERT OR REPLACE INTO library_size_total (id, bytes) VALUES (1, ?)"))
    (void)st->bind(1, static_cast<std::int64_t>(bytes)).run();
  conn.busy_timeout(waited);
}

}  // namespace

std::expected<std::uint64_t, std::string> library_unique_size(Connection& conn) {
  // A kept total is there only while no package row changed and no asset was marked since it
  // was summed (the triggers drop it), so it is the answer as it stands.
  {
    Statement kept = ORLIX_TRY(conn.prepare("SELECT bytes FROM library_size_total WHERE id = 1"));
    if (auto row = kept.step(); row && *row && kept.column_type(0) == ColumnType::Integer && kept.column_int64(0) >= 0)
      return static_cast<std::uint64_t>(kept.column_int64(0));
  }
  // Inside a caller's transaction the sum is only read: a write would turn the caller's reading
  // into writing.
  if (conn.in_transaction()) {
    bool marks_waiting = false;
    return summed_library_size(conn, marks_waiting);
  }
  auto tx = ORLIX_TRY(Transaction::begin(conn));
  bool marks_waiting = false;
  const std::uint64_t bytes = ORLIX_TRY(summed_library_size(conn, marks_waiting));
  if (!marks_waiting) keep_library_size(conn, bytes);
  // A commit that fails loses only the kept total; a total the program summed is bookkeeping.
  const Bookkeeping summed;
  (void)tx.commit();
  return bytes;
}

namespace {

// Per content key in order, the first package row of an asset in scope, from one part (kept or
// trashed) of the key index. After a key's first asset the walk steps over a few more rows of
// that key, then seeks past it: a package shared by most of the library is not read row by row.
class FirstInScope {
 public:
  struct Hit {
    std::string key;
    std::int64_t id = 0;
    double kilobytes = 0;
  };

  static std::expected<FirstInScope, std::string> open(Connection& conn, std::int64_t in_trash) {
    FirstInScope f;
    f.from_start_ = ORLIX_TRY(conn.prepare(
        "SELECT content_key, asset_id, kilobytes FROM asset_content_sizes WHERE in_trash = ? ORDER BY content_key, "
        "asset_id"));
    f.after_ = ORLIX_TRY(conn.prepare(
        "SELECT content_key, asset_id, kilobytes FROM asset_content_sizes WHERE in_trash = ? AND content_key > ? "
        "ORDER BY content_key, asset_id"));
    f.in_trash_ = in_trash;
    f.from_start_->bind(1, in_trash);
    return f;
  }

  // The next key's first row in scope; none at the end.
  template <typename InScope>
  std::expected<std::optional<Hit>, std::string> next(InScope&& in_scope) {
    constexpr int kStepsBeforeSeek = 16;
    int same = 0;
    for (;;) {
      Statement& st = seeking_ ? *after_ : *from_start_;
      if (!ORLIX_TRY(st.step())) return std::nullopt;
      const std::int64_t id = st.column_int64(1);
      const std::string_view key = st.column_text_view(0);
      if (started_ && key == last_) {
        if (++same < kStepsBeforeSeek) continue;
        same = 0;
        after_->reset();
        after_->bind(1, in_trash_).bind(2, std::string_view(last_));
        seeking_ = true;
        continue;
      }
      if (!in_scope(id)) continue;
      started_ = true;
      last_.assign(key);
      return Hit{last_, id, st.column_is_null(2) ? std::numeric_limits<double>::quiet_NaN() : st.column_double(2)};
    }
  }

 private:
  std::optional<Statement> from_start_, after_;
  std::int64_t in_trash_ = 0;
  bool seeking_ = false;
  bool started_ = false;
  std::string last_;
};

}  // namespace

std::expected<std::uint64_t, std::string> scoped_unique_size(Connection& conn, const std::vector<bool>& in_scope,
                                                             bool with_kept, bool with_trashed) {
  auto scoped = [&](std::int64_t id) {
    return id >= 0 && static_cast<std::uint64_t>(id) < in_scope.size() && in_scope[static_cast<std::size_t>(id)];
  };
  // The marked assets in scope, read from their rows: per key the lowest asset id wins. Their
  // package rows are out of date and passed over.
  std::map<std::string, std::pair<std::int64_t, double>> marked_sizes;
  std::unordered_set<std::int64_t> marked_ids;
  {
    Statement marked = ORLIX_TRY(conn.prepare(kMarkedRows));
    DependencySizes members;
    sql::Rows rows(marked);
    for (const Statement& row : rows) {
      const std::int64_t id = row.column_int64(3);
      marked_ids.insert(id);
      if (!scoped(id) || !(row.column_int64(4) != 0 ? with_trashed : with_kept)) continue;
      const AssetRow asset = ORLIX_TRY(read_asset_row(row));
      packages_of(asset, members, [&](const std::string& key, double kilobytes) {
        auto [it, added] = marked_sizes.try_emplace(key, id, kilobytes);
        if (!added && id < it->second.first) it->second = {id, kilobytes};
      });
    }
    if (rows.error()) return std::unexpected(*rows.error());
  }
  auto current = [&](std::int64_t id) { return scoped(id) && (marked_ids.empty() || !marked_ids.contains(id)); };

  // The kept and the trashed part of the index, as asked, merged by key with the marked sizes.
  std::vector<FirstInScope> parts;
  std::vector<std::optional<FirstInScope::Hit>> heads;
  for (std::int64_t in_trash : {std::int64_t{0}, std::int64_t{1}}) {
    if (!(in_trash ? with_trashed : with_kept)) continue;
    parts.push_back(ORLIX_TRY(FirstInScope::open(conn, in_trash)));
    heads.push_back(ORLIX_TRY(parts.back().next(current)));
  }
  double total = 0;
  auto next_marked = marked_sizes.begin();
  for (;;) {
    const std::string* key = nullptr;
    for (const auto& h : heads)
      if (h && (!key || h->key < *key)) key = &h->key;
    if (next_marked != marked_sizes.end() && (!key || next_marked->first < *key)) key = &next_marked->first;
    if (!key) break;
    const std::string at = *key;
    std::int64_t best_id = std::numeric_limits<std::int64_t>::max();
    double kilobytes = 0;
    for (std::size_t i = 0; i < heads.size(); ++i)
      if (heads[i] && heads[i]->key == at) {
        if (heads[i]->id < best_id) best_id = heads[i]->id, kilobytes = heads[i]->kilobytes;
        heads[i] = ORLIX_TRY(parts[i].next(current));
      }
    if (next_marked != marked_sizes.end() && next_marked->first == at) {
      if (next_marked->second.first < best_id) kilobytes = next_marked->second.second;
      ++next_marked;
    }
    total += kilobytes;
  }
  return bytes_of_kilobytes(total);
}

}  // namespace orlix::db
