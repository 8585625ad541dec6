#pragma once
// Fills the structured metadata columns of assets that older libraries kept only as the
// JSON text of `json_data`.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "util/record.hpp"

namespace orlix::db {

struct BackfillReport {
  std::uint64_t scanned = 0;
  std::uint64_t updated = 0;
  std::uint64_t skipped = 0;
  std::uint64_t errors = 0;
  bool operator==(const BackfillReport&) const = default;
};
inline auto describe(std::type_identity<BackfillReport>) {
  return record<BackfillReport>("BackfillReport", field("scanned", &BackfillReport::scanned),
                                field("updated", &BackfillReport::updated), field("skipped", &BackfillReport::skipped),
                                field("errors", &BackfillReport::errors));
}

struct ApproxSize {
  double x = 0, y = 0, z = 0;
  bool operator==(const ApproxSize&) const = default;
};

struct StructuredAssetMetadata {
  std::optional<ApproxSize> approx_size;
  std::optional<std::string> asset_group;
  std::optional<std::string> dependency_paths_json;
  std::optional<std::string> dependency_sizes_json;
  std::optional<std::string> plugin_dependencies_json;
  std::optional<std::string> type_data_json;

  bool empty() const {
    return !approx_size && !asset_group && !dependency_paths_json && !dependency_sizes_json &&
           !plugin_dependencies_json && !type_data_json;
  }
};

inline constexpr std::uint64_t kDefaultBackfillBatchSize = 500;

// Whether `assets` still has the legacy column `json_data`; a failed look counts as no.
bool has_json_data_column(Connection& conn);

// The members of one stored metadata text that the structured columns hold, or the JSON
// reader's error text.
std::expected<StructuredAssetMetadata, std::string> extract_structured_metadata(std::string_view json_data);

// Pages through the assets whose structured columns are incomplete, `batch_size` rows at a
// time, and fills them from `json_data`.
std::expected<BackfillReport, std::string> backfill_metadata_from_json(Connection& conn, std::uint64_t batch_size);

}  // namespace orlix::db
