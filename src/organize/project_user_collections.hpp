#pragma once
// Project collections: the user's tree of named folders of registered projects, apart from the
// asset collections (the registry's `project-<id>` root collections are asset collections).
// Times are Unix seconds; ids come from the page. Nothing is printed and no event is sent.
//
// Every function runs on the caller's connection. Error texts are a fixed prefix followed by
// SQLite's own text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "util/record.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::organize {

struct ProjectCollectionRecord {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;
  std::int64_t order_index = 0;
  std::optional<std::string> color;
  std::int64_t count = 0;  // memberships, projects in the project trash included
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};
inline auto describe(std::type_identity<ProjectCollectionRecord>) {
  using R = ProjectCollectionRecord;
  return record<R>("ProjectCollectionRecord", field("id", &R::id), field("name", &R::name),
                   field("parentId", &R::parent_id), field("orderIndex", &R::order_index), field("color", &R::color),
                   field("count", &R::count), field("createdAt", &R::created_at), field("updatedAt", &R::updated_at));
}

// One move: the collection, its new parent (none for the top level), its new order index. The
// page sends it as the array [id, parentId or null, orderIndex]: exactly three items, an integer
// last (never a fraction or an exponent).
struct HierarchyUpdate {
  std::string id;
  std::optional<std::string> parent_id;
  std::int64_t order_index = 0;
};
inline auto describe(std::type_identity<HierarchyUpdate>) {
  using H = HierarchyUpdate;
  return tuple_record<H>("HierarchyUpdate", field("id", &H::id), field("parentId", &H::parent_id),
                         field("orderIndex", &H::order_index));
}

// Every collection, flat, by order index then name byte-wise. Errors: "Failed to prepare
// list_project_collections: {}", "Failed to read project collection row: {}".
std::expected<std::vector<ProjectCollectionRecord>, std::string> list_project_collections(db::Connection& conn);

// Inserts the collection one past the largest order index among its siblings (0 for the
// first). Error: "Failed to create project collection: {}" (a used id, a missing parent).
std::expected<ProjectCollectionRecord, std::string> create_project_collection(
    db::Connection& conn, const std::string& id, const std::string& name, const std::optional<std::string>& parent_id,
    const std::optional<std::string>& color, std::int64_t now);

// True when a row was renamed (the same name counts). Error: "Failed to rename project
// collection: {}".
std::expected<bool, std::string> rename_project_collection(db::Connection& conn, const std::string& id,
                                                           const std::string& new_name, std::int64_t now);

// Drops the memberships, moves the direct children to the top level and deletes the row, in
// one BEGIN IMMEDIATE: all three or none. True when the row existed. Errors: "Failed to delete
// project collection members: {}", "Failed to orphan children: {}", "Failed to delete project
// collection: {}", "Failed to start transaction: {}", "Failed to commit transaction: {}".
std::expected<bool, std::string> delete_project_collection(db::Connection& conn, const std::string& id);

// Memberships inserted (an existing pair keeps its first `added_at`) or removed. A pair that
// names a missing project or collection counts 0 without error; any other failure ends the
// call with SQLite's text, keeping the pairs written before it.
std::expected<std::int64_t, std::string> add_projects_to_collection(db::Connection& conn,
                                                                    const std::vector<std::int64_t>& project_ids,
                                                                    const std::string& collection_id, std::int64_t now);
std::expected<std::int64_t, std::string> remove_projects_from_collection(db::Connection& conn,
                                                                         const std::vector<std::int64_t>& project_ids,
                                                                         const std::string& collection_id);

// Applies the moves in one BEGIN IMMEDIATE, then walks up from every moved collection: a move
// that would put a collection under itself rolls the whole batch back. Errors: "Failed to
// update hierarchy for {id}: {cause}" (SQLite's text, or "cycle"), "Failed to start
// transaction: {}", "Failed to commit transaction: {}". An id that names no collection is no
// error.
std::expected<void, std::string> update_project_collection_hierarchy(db::Connection& conn,
                                                                     const std::vector<HierarchyUpdate>& updates,
                                                                     std::int64_t now);

// The member project ids, in the order the database gives them. Errors: "Failed to prepare:
// {}", "Row error: {}".
std::expected<std::vector<std::int64_t>, std::string> project_collection_members(db::Connection& conn,
                                                                                 const std::string& collection_id);

}  // namespace orlix::organize
