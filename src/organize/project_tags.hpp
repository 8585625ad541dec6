#pragma once
// Project tags: user labels on registered projects, apart from asset tags. A name is unique
// ignoring ASCII case only ("ärger" and "Ärger" are two tags); deleting is a flag that keeps
// the assignments, so a restored tag comes back on the same projects.
//
// Every function runs on the caller's connection and answers SQLite's own text on a failure
// unless it names a prefix. Nothing is printed.
#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <vector>

#include "util/record.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::organize {

struct ProjectTagRecord {
  std::int64_t id = 0;
  std::string name;
  std::int64_t created_at = 0;
  std::int64_t project_count = 0;  // every assignment, projects in the project trash included
};
inline auto describe(std::type_identity<ProjectTagRecord>) {
  using R = ProjectTagRecord;
  return record<R>("ProjectTagRecord", field("id", &R::id), field("name", &R::name), field("createdAt", &R::created_at),
                   field("projectCount", &R::project_count));
}

// The live tags, or only the soft-deleted ones, by name ignoring ASCII case.
std::expected<std::vector<ProjectTagRecord>, std::string> list_project_tags(db::Connection& conn, bool deleted);

// Revives and re-spells the tag of that name (ASCII case ignored), or inserts a live one
// created at `created_at_ms`. Autocommit: a revival before a failing read-back stays.
std::expected<ProjectTagRecord, std::string> find_or_create_project_tag(db::Connection& conn, const std::string& name,
                                                                        std::int64_t created_at_ms);

// Assigns (or unassigns) every project to every tag in one BEGIN IMMEDIATE: all or nothing.
std::expected<void, std::string> assign_project_tags(db::Connection& conn, const std::vector<std::int64_t>& project_ids,
                                                     const std::vector<std::int64_t>& tag_ids);
std::expected<void, std::string> unassign_project_tags(db::Connection& conn,
                                                       const std::vector<std::int64_t>& project_ids,
                                                       const std::vector<std::int64_t>& tag_ids);

// A project tag soft-deleted or restored live.
enum class ProjectTagState { Live, Deleted };

// One update each. Errors: "Project tag not found: <id>" (no tag has the id; nothing changed),
// "Failed to soft-delete project tag: {}", "Failed to restore project tag: {}".
std::expected<void, std::string> set_project_tag_state(db::Connection& conn, std::int64_t tag_id,
                                                       ProjectTagState state);

// The live tag ids of one project, in the order the database gives them.
std::expected<std::vector<std::int64_t>, std::string> live_project_tag_ids(db::Connection& conn,
                                                                           std::int64_t project_id);

}  // namespace orlix::organize
