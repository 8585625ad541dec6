#pragma once
// Asset tags: named, typed labels on assets. Deleting a tag is a flag: the row and its links
// stay, the tag leaves the live listing and the search text, and restoring it (or creating a
// tag of the same name) brings it back on every asset that kept the link.
//
// Every function runs on the caller's connection. Database failures answer SQLite's own text
// without prefix ("database is locked" included: the page retries on it) unless a function
// names its prefix.
#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <vector>

#include "organize/long_change.hpp"
#include "util/record.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::organize {

struct TagRecord {
  std::int64_t id = 0;
  std::string name;
  std::string tag_type;
  std::int64_t created_at = 0;
  std::int64_t asset_count = 0;  // the assets it is on, trashed ones included (deleted tags too)
};
inline auto describe(std::type_identity<TagRecord>) {
  return record<TagRecord>("TagRecord", field("id", &TagRecord::id), field("name", &TagRecord::name),
                           field("tagType", &TagRecord::tag_type), field("createdAt", &TagRecord::created_at),
                           field("assetCount", &TagRecord::asset_count));
}

// The live tags (`deleted` false) or only the soft-deleted ones, by name byte-wise ("Zeta"
// before "alpha"), each with its link count. One statement, no transaction.
std::expected<std::vector<TagRecord>, std::string> list_tags(db::Connection& conn, bool deleted);

// Finds the tag of that name ignoring ASCII case (a byte-exact match first, else the lowest
// id), revives it and gives it the caller's spelling; else inserts a live tag of `tag_type`
// created at `created_at_ms`. The type takes no part in the lookup. Autocommit, one statement
// after another: a write before a failing step stays.
std::expected<TagRecord, std::string> find_or_create_tag(db::Connection& conn, const std::string& name,
                                                         const std::string& tag_type, std::int64_t created_at_ms);

// Links (or unlinks) every asset to every tag, a change of organize/long_change.hpp: all pairs
// or none. A pair naming a missing asset or tag fails the whole call with "FOREIGN KEY
// constraint failed".
std::expected<void, std::string> link_tags(db::Connection& conn, const std::vector<std::int64_t>& asset_ids,
                                           const std::vector<std::int64_t>& tag_ids,
                                           const ChangeProgress& progress = {});
std::expected<void, std::string> unlink_tags(db::Connection& conn, const std::vector<std::int64_t>& asset_ids,
                                             const std::vector<std::int64_t>& tag_ids,
                                             const ChangeProgress& progress = {});

// Sets the deleted flag; links stay. Errors: "Failed to get tag type: {}" (a missing tag
// included; nothing changed), "Failed to soft-delete tag: {}".
std::expected<void, std::string> soft_delete_tag(db::Connection& conn, std::int64_t tag_id);

// Clears the deleted flag. Errors: "Tag not found: <id>" (no tag has the id; nothing changed),
// "Failed to restore tag: {}".
std::expected<void, std::string> restore_tag(db::Connection& conn, std::int64_t tag_id);

}  // namespace orlix::organize
