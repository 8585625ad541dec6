/*
 * Maps a slash-separated folder structure to a chain of collection rows below the project's root
 * collection, either creating what is missing or only looking it up. Both entry points split the
 * structure into names and walk down from the root's id, each level's id becoming the parent for
 * the next lookup. An optional memo, shared between calls, answers repeated levels without a
 * query. Only the creating path ensures that the root collection exists.
 */
#include "indexer/folder_collections.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/statement.hpp"
#include "db/system_ids.hpp"
#include "db/transaction.hpp"
#include "registry/project_collections.hpp"
#include "util/clock.hpp"
#include "util/expected.hpp"

namespace orlix::indexer {
namespace {

// The levels of a folder structure: split at "/", empty pieces dropped.
std::vector<std::string> levels_of(const std::optional<std::string>& folder_structure) {
  std::vector<std::string> out;
  if (!folder_structure) return out;
  std::string_view rest = *folder_structure;
  // "/Props//Kitchen/" gives Props and Kitchen: the empty pieces before, between and after the
  // slashes are skipped. Names are otherwise kept as they are, with no trimming or change of case.
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (!piece.empty()) out.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

// Walks a chain level by level, through the memo when there is one.
class FolderChain {
 public:
  // The memo may be null, in which case each step goes to the database. The chain itself keeps no
  // position, so callers pass the parent to each call.
  FolderChain(db::Connection& conn, CollectionMemo* memo) : conn_(conn), memo_(memo) {}

  std::expected<void, std::string> ensure_root(std::int64_t project_id) {
    if (memo_ && memo_->roots_ready_.contains(project_id)) return {};
    std::string name;
    {
      // The inner block ends the statement before the root collection is ensured on the same
      // connection; `name` is copied out because it is needed after that.
      auto st = conn_.prepare("SELECT name FROM projects WHERE id = ?");
      if (!st) return std::unexpected("Failed to get project name: " + st.error());
      st->bind(1, project_id);
      auto row = st->step();
      if (!row) return std::unexpected("Failed to get project name: " + row.error());
      if (!*row) return std::unexpected(std::string("Failed to get project name: Query returned no rows"));
      // A project whose name is NULL or not text is an error here, so no root collection gets made
      // from a converted value.
      if (st->column_type(0) != db::ColumnType::Text)
        return std::unexpected(fmt::format("Failed to get project name: Invalid column type {} at index: 0, name: name",
                                           db::column_type_name(st->column_type(0))));
      name = st->column_text(0);
    }
    ORLIX_TRY(registry::ensure_project_root_collection(conn_, project_id, name));
    // Recorded only after success, so a failed attempt is made again at the next call.
    if (memo_) memo_->roots_ready_.insert(project_id);
    return {};
  }

  // What `level` does with a level that does not exist: answers none, or makes it.
  enum class IfMissing { None, Make };

  // The level's id; none when it does not exist and is not to be made.
  std::expected<std::optional<std::string>, std::string> level(const std::string& parent, const std::string& name,
                                                               IfMissing if_missing) {
    if (memo_) {
      // Keyed by parent and name together: "Chairs" under Kitchen and "Chairs" under Garden are
      // different levels with ids of their own.
      auto it = memo_->levels_.find({parent, name});
      if (it != memo_->levels_.end()) return it->second;
    }
    std::optional<std::string> id;
    {
      // Matches on parent and name without looking at the type or who made the row, which is how
      // an existing collection comes to serve as a level.
      auto st = conn_.prepare("SELECT id FROM collections WHERE parent_id = ? AND name = ?");
      if (!st) return std::unexpected(st.error());
      st->bind(1, parent).bind(2, name);
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (*row) id = st->column_text(0);
    }
    if (!id && if_missing == IfMissing::Make) {
      std::string fresh = short_id::generate(21, memo_ ? memo_->random_ : short_id::RandomSource{});
      // Read once so that a new row's created_at and updated_at are equal.
      const std::int64_t now = clock::unix_millis();
      auto st = conn_.prepare(
          "INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, updated_at) "
          "VALUES (?, ?, ?, 0, " ORLIX_USER_TYPE_SQL ", 0, ?, ?) ON CONFLICT(id) DO NOTHING");
      if (!st) return std::unexpected(st.error());
      st->bind(1, fresh).bind(2, name).bind(3, parent).bind(4, now).bind(5, now);
      if (auto r = st->run(); !r) return std::unexpected(r.error());
      id = std::move(fresh);
    }
    // Only ids are remembered, never absence: a level that a lookup missed is queried again, so a
    // later call with Make can still create it.
    if (id && memo_) memo_->levels_.emplace(std::make_pair(parent, name), *id);
    return id;
  }

 private:
  db::Connection& conn_;
  CollectionMemo* memo_;
};

std::expected<std::string, std::string> ensure_folder_collections(db::Connection& conn, std::int64_t project_id,
                                                                  const std::optional<std::string>& folder_structure,
                                                                  CollectionMemo* memo) {
  FolderChain chain(conn, memo);
  ORLIX_TRY(chain.ensure_root(project_id));
  std::string parent = registry::project_root_collection_id(project_id);
  // For Props/Kitchen, Props is sought under the root's id, then Kitchen under the id that Props
  // gave. An error midway leaves the levels already made for the caller's transaction to keep or
  // roll back.
  for (const auto& name : levels_of(folder_structure)) {
    auto id = chain.level(parent, name, FolderChain::IfMissing::Make);
    if (!id) return std::unexpected(std::move(id).error());
    if (id->has_value()) parent = std::move(**id);
  }
  return parent;
}

std::expected<std::optional<std::string>, std::string> find_folder_collection(
    db::Connection& conn, std::int64_t project_id, const std::optional<std::string>& folder_structure,
    CollectionMemo* memo) {
  FolderChain chain(conn, memo);
  // The root's id is derived from the project id and not checked in the database, so an absent or
  // empty structure answers it even when no such row exists.
  std::string parent = registry::project_root_collection_id(project_id);
  for (const auto& name : levels_of(folder_structure)) {
    auto id = ORLIX_TRY(chain.level(parent, name, FolderChain::IfMissing::None));
    // Stops at the first gap, since a deeper level can only be found through its parent's id.
    if (!id) return std::nullopt;
    parent = std::move(*id);
  }
  return parent;
}

}  // namespace orlix::indexer
