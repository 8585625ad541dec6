#pragma once
// Keeping the project list honest: which registered projects can be reached now, which have
// been gone long enough to go to the project trash, and the trash itself (list, restore,
// remove for good), removal of a project from the library, and the favourite mark.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>
#include "util/record.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::registry {

struct ProjectValidationSummary {
  std::uint64_t total = 0;
  std::uint64_t accessible = 0;
  std::uint64_t inaccessible = 0;
  std::uint64_t drive_disconnected = 0;
};

struct ProjectGcSummary {
  std::uint64_t checked = 0;
  std::uint64_t soft_deleted = 0;
  std::uint64_t restored = 0;
  std::uint64_t skipped_cloud = 0;
  std::uint64_t skipped_drive = 0;
};
// The answer of a manual garbage collection.
inline auto describe(std::type_identity<ProjectGcSummary>) {
  return record<ProjectGcSummary>("ProjectGcSummary", field("checked", &ProjectGcSummary::checked),
                                  field("deleted", &ProjectGcSummary::soft_deleted),
                                  field("skipped_cloud", &ProjectGcSummary::skipped_cloud),
                                  field("skipped_drive_disconnected", &ProjectGcSummary::skipped_drive));
}

// The garbage collection's default age limit.
inline constexpr std::int64_t kDefaultMaxAgeDays = 30;

// Records reachability, drive and last sighting of every project row, trashed ones included.
// Each row's update commits on its own.
std::expected<ProjectValidationSummary, std::string> validate_all_projects(db::Connection& conn);

// Moves projects unreachable for longer than `max_age_days` into the project trash when their
// file is gone, unless their drive is away or they lie in a cloud folder; brings back those
// found again. The age is taken within [0, INT64_MAX / 86400].
std::expected<ProjectGcSummary, std::string> collect_dead_projects(db::Connection& conn, std::int64_t max_age_days);

struct DeletedProjectRecord {
  std::int64_t id = 0;
  std::string name;
  std::string path;
  std::optional<std::string> engine_version;
  std::int64_t asset_count = 0;
  std::optional<std::int64_t> deleted_at;
};
inline auto describe(std::type_identity<DeletedProjectRecord>) {
  return record<DeletedProjectRecord>(
      "DeletedProjectRecord", field("id", &DeletedProjectRecord::id), field("name", &DeletedProjectRecord::name),
      field("path", &DeletedProjectRecord::path), field("engineVersion", &DeletedProjectRecord::engine_version),
      field("assetCount", &DeletedProjectRecord::asset_count), field("deletedAt", &DeletedProjectRecord::deleted_at));
}

// The project trash, most recently trashed first; errors are the database's own text.
std::expected<std::vector<DeletedProjectRecord>, std::string> list_deleted_projects(db::Connection& conn);

// Takes a project out of the trash (also answers success for a project outside it).
std::expected<void, std::string> restore_deleted_project(db::Connection& conn, std::int64_t project_id);

// Removes every project in the trash, each in its own transaction; answers how many went.
std::expected<std::uint64_t, std::string> purge_deleted_projects(db::Connection& conn);

// Removes one project for good, only when it is in the trash.
std::expected<void, std::string> delete_trashed_project(db::Connection& conn, std::int64_t project_id);

// Removes a project with its assets and everything that refers to it, whatever its trash
// flag; answers whether a project row went.
std::expected<bool, std::string> remove_project(db::Connection& conn, std::int64_t project_id);

// Flips the favourite mark and answers the new state.
std::expected<bool, std::string> flip_project_favorite(db::Connection& conn, std::int64_t project_id);

}  // namespace orlix::registry
