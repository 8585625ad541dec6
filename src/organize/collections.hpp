#pragma once
// Asset collections: the built-in ones every library has, the record the page receives, and
// the tree the user files assets in.
//
// A collection is a row of `collections`. The built-ins `system:favorites` and `system:trash`
// are made at every start when missing; `system:unsorted` has no row and is appended to the
// listing. Unless a function names its own transaction, it writes one statement in autocommit
// on the caller's connection. Times are Unix milliseconds, 0 before 1970.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "db/system_ids.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/short_id.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::organize {

inline constexpr const char* kFavoritesId = db::kFavoritesCollectionId;
inline constexpr const char* kTrashId = db::kTrashCollectionId;
inline constexpr const char* kUnsortedId = db::kUnsortedCollectionId;
// Length of a collection id the core makes.
inline constexpr std::size_t kCollectionIdLength = 10;

// One collection as the page receives it; absent members leave their key out.
struct CollectionRecord {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id{};
  std::int32_t order = 0;
  std::optional<std::string> color{};
  std::optional<std::string> icon{};
  std::string type = "user";
  std::optional<bool> is_system{};
  std::optional<std::int64_t> created_at{};
  std::optional<std::int64_t> updated_at{};
  std::int64_t item_count = 0;
  std::optional<std::string> cover_path{};
};
inline auto describe(std::type_identity<CollectionRecord>) {
  using R = CollectionRecord;
  return record<R>("CollectionRecord", field("id", &R::id), field("name", &R::name),
                   omit_empty("parentId", &R::parent_id), field("order", &R::order), omit_empty("color", &R::color),
                   omit_empty("icon", &R::icon), field("type", &R::type), omit_empty("isSystem", &R::is_system),
                   omit_empty("createdAt", &R::created_at), omit_empty("updatedAt", &R::updated_at),
                   field("itemCount", &R::item_count), omit_empty("coverPath", &R::cover_path));
}
// The record as one JSON object, keys in the order above.
Json to_json(const CollectionRecord& record);

// "now" of the collection rows: the clock's Unix milliseconds, 0 before 1970.
std::int64_t collection_now(const clock::WallClock& now = std::chrono::system_clock::now);

// Makes sure `system:favorites` and `system:trash` exist; existing rows are left as they are,
// whatever the user changed in them. Two autocommit inserts, the trash only after the
// favourites succeeded. Error: "Failed to create system collection '<id>': " and the
// database's text.
std::expected<void, std::string> ensure_system_collections(
    db::Connection& conn, const clock::WallClock& now = std::chrono::system_clock::now);

// Every row, top-level rows first, then by parent id and position, each with the number of
// assets linked directly to it; then the synthetic `system:unsorted` record counting the
// assets in no user collection, project root or trash (left out, with a line on standard
// output, when that count fails). A required column that cannot be read fails the call with
// the database layer's text.
std::expected<std::vector<CollectionRecord>, std::string> list_all_collections(db::Connection& conn);

struct NewCollection {
  std::string name;
  std::optional<std::string> parent_id;
  // Used as sent; none draws a 10-character id from `random`.
  std::optional<std::string> id;
};
// The refusal of an id that the system keeps for its own rows.
inline constexpr std::string_view kReservedCollectionId = "This id is reserved";
// The refusal of a collection made or moved under the Trash (or below it).
inline constexpr std::string_view kNotUnderTheTrash = "A collection cannot be put in the Trash";

// Inserts a user collection after its last sibling (position 0 when that cannot be found) and
// answers its record. Errors: kReservedCollectionId for an id beginning "system:" or "project-"
// (ASCII case ignored), except "project-<id>" of a project that exists, made at the top level;
// kNotUnderTheTrash for the Trash as its parent; "Cannot move collection '<id>' into itself." for
// an id equal to its parent; the database's
// unique-constraint or foreign-key text otherwise.
std::expected<CollectionRecord, std::string> make_collection(db::Connection& conn, const NewCollection& request,
                                                             std::int64_t now,
                                                             const short_id::RandomSource& random = {});

// The refusal of a change to a collection that has no row (deleted meanwhile, perhaps by
// another window): the page reloads its tree on it.
inline constexpr std::string_view kCollectionNotFound = "Collection not found";

// Renames; an id without a row is refused with kCollectionNotFound.
std::expected<void, std::string> rename_collection_row(db::Connection& conn, const std::string& id,
                                                       const std::string& new_name, std::int64_t now);

// Sets or (none) removes the colour; an id without a row is refused with kCollectionNotFound.
std::expected<void, std::string> set_collection_color(db::Connection& conn, const std::string& id,
                                                      const std::optional<std::string>& color, std::int64_t now);

// Deletes a user collection with every collection below it in one deferred transaction;
// built-ins inside the subtree stay and become top-level. The walk visits each row once, so a
// loop in the parent links still ends. Cover files stay on disk. Errors: "Collection not found
// or error: ...", "Cannot delete system collections", "Failed to start transaction: ...",
// "Failed to delete collections: ..." (nothing removed), "Failed to commit transaction: ...".
std::expected<void, std::string> delete_collection_tree(db::Connection& conn, const std::string& id);

// Moves a collection under `parent_id` (none: top level) at `order_index`. The walk up from the
// new parent and the update run in one BEGIN IMMEDIATE, so two moves at once cannot each pass
// the test and together make a loop. "now" is read after the walk. Errors: "Collection not
// found" (no row has `id`), "Cannot move system collections" (a built-in), "Cannot move
// collection '<id>' into itself.", kNotUnderTheTrash (the new parent is the Trash or below it),
// "Circular dependency detected: collection '<id>' would create a cycle in the hierarchy.",
// "Database error during cycle check: ...", and the database's text (an unknown parent's
// foreign-key text among them).
std::expected<void, std::string> move_collection(db::Connection& conn, const std::string& id,
                                                 const std::optional<std::string>& parent_id, std::int32_t order_index,
                                                 const clock::WallClock& now = std::chrono::system_clock::now);

}  // namespace orlix::organize
