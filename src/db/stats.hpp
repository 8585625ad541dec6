#pragma once
// Counts over the whole library, and emptying it of its projects, assets and tags.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "util/record.hpp"

namespace orlix::db {

struct DbStats {
  std::int64_t total_projects = 0;  // projects in the project trash included
  std::int64_t total_assets = 0;    // assets not linked to `system:trash`
  std::int64_t total_tags = 0;      // soft-deleted tags and every tag type included
  // The name of every project with indexed assets, in the order the query yields them.
  std::vector<std::string> indexed_projects;
  bool operator==(const DbStats&) const = default;
};
inline auto describe(std::type_identity<DbStats>) {
  return record<DbStats>("DbStats", field("totalProjects", &DbStats::total_projects),
                         field("totalAssets", &DbStats::total_assets), field("totalTags", &DbStats::total_tags),
                         field("indexedProjects", &DbStats::indexed_projects));
}

// A count that fails answers 0 (its cause goes to standard error); only a project-name query
// that cannot be prepared fails the call.
std::expected<DbStats, std::string> collect_db_stats(Connection& conn);

// Deletes every tag link, asset, tag and project in one transaction: a failure leaves the
// library as it was. Collections other than projects' root collections, project collections,
// project tags and every file on disk stay.
std::expected<void, std::string> clear_all_data(Connection& conn);

}  // namespace orlix::db
