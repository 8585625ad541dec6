#pragma once
// A look behind the library: the survey of one project's `OrlixLinkData` folder as the
// exporter left it, and the folder a reveal in the file manager shows.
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

namespace orlix::unreal {

struct ExploreSample {
  std::string folder_name;
  bool has_json = false;
  bool has_preview = false;
  std::uint64_t additional_previews = 0;
  std::vector<std::string> files;
};
inline auto describe(std::type_identity<ExploreSample>) {
  return record<ExploreSample>(
      "ExploreSample", field("folder_name", &ExploreSample::folder_name), field("has_json", &ExploreSample::has_json),
      field("has_preview", &ExploreSample::has_preview),
      field("additional_previews", &ExploreSample::additional_previews), field("files", &ExploreSample::files));
}

struct ExploreReport {
  std::uint64_t asset_folders = 0;
  std::uint64_t json_files = 0;
  std::uint64_t preview_files = 0;
  std::vector<ExploreSample> samples;
  std::vector<std::string> errors;
};
inline auto describe(std::type_identity<ExploreReport>) {
  return record<ExploreReport>("ExploreReport", field("asset_folders", &ExploreReport::asset_folders),
                               field("json_files", &ExploreReport::json_files),
                               field("preview_files", &ExploreReport::preview_files),
                               field("samples", &ExploreReport::samples), field("errors", &ExploreReport::errors));
}

// Surveys the `OrlixLinkData` folder beside the given `.uproject` (inside the path itself when
// it has no folder): every sub-folder is one asset folder; the first five are sampled. Reads
// only, follows the folder listing's order, and never fails: a missing or unreadable folder
// is a report with one error ("OrlixLinkData directory not found", "Failed to read
// OrlixLinkData directory"), and findings are "Missing JSON for: {name}" and "Missing preview
// for: {name}" (not for names holding "Material_", "Parameter_" or "MPC_").
ExploreReport explore_link_data(const std::string& project_path);

// A report for a survey that could not run: one error, "Failed to explore: {cause}".
ExploreReport failed_exploration(const std::string& cause);

// What a reveal shows: a folder, and the file inside it that was asked for, if any.
struct RevealTarget {
  std::string folder;
  std::optional<std::string> item;
};

// The target of revealing any path: an existing file shows its folder with the file
// selected, a folder itself, anything else its nearest existing ancestor. The texts are made
// absolute, so that no opener ever reads one as an option. Error: "Path not found: {path}".
std::expected<RevealTarget, std::string> reveal_target_of_path(const std::string& path);

// The metadata folder of one asset, for revealing it. Error: "Failed to get asset paths:
// {cause}. Please reindex the project." with the text of the folder's lookup.
std::expected<std::string, std::string> resolve_asset_reveal_path(db::Connection& conn, std::int64_t asset_id);

// The target of revealing an asset's metadata folder: the folder when it is one, else its
// parent when that is a folder; never a file, which an opener might run. Errors: "Asset
// directory not found: {folder}".
struct AssetRevealTarget {
  std::string folder;
  bool fallback = false;  // the parent is shown
};
std::expected<AssetRevealTarget, std::string> reveal_target_of_asset_folder(const std::string& folder);

}  // namespace orlix::unreal
