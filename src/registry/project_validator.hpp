#pragma once
// Keeping the project list honest: which registered projects can be reached now, and which
// have been gone long enough to go to the project trash (registry/project_trash.hpp).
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

}  // namespace orlix::registry
