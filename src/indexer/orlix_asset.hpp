#pragma once
// The metadata record that the editor-side exporter writes for every exported asset: one file
// per asset below the project's `OrlixLinkData` folder, UTF-8 or UTF-16 little-endian JSON, as
// an object with the members below or as an array of the 17 values in their order. The file
// comes from outside and may be caught half-written, so it is read strictly: a record is either
// read whole or refused with a text, never partly.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace orlix::indexer {

// The asset's approximate extent (`APPROX_SIZE`).
struct ApproxSize {
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> z;
};

// The three tag lists of `tags`, named after the tag types; an absent list is not the same as
// an empty one.
struct AssetTagLists {
  std::optional<std::vector<std::string>> auto_tags;
  std::optional<std::vector<std::string>> ai;
  std::optional<std::vector<std::string>> custom;
};

// `DependencySizesKB`: member names in the order first met; a name given twice keeps its later
// value.
using DependencySizes = std::vector<std::pair<std::string, double>>;

struct OrlixAsset {
  std::string name;                                             // Name
  std::string path;                                             // Path: the asset's identity within its project
  std::string asset_type;                                       // AssetType
  std::optional<std::string> asset_class;                       // AssetClass
  std::optional<std::string> top_level_folder;                  // TopLevelFolder
  std::optional<std::int64_t> file_size_kb;                     // FileSizeKB, its bytes (times 1024) within i64
  std::optional<Json> stats;                                    // Stats, members in file order
  std::optional<std::int64_t> total_content_size_kb;            // TotalContentSizeKB, likewise
  std::optional<bool> uses_plugin_content;                      // UsesPluginContent
  std::optional<AssetTagLists> tags;                            // tags (the key itself is required)
  std::optional<Json> content_dependencies;                     // ContentDependencies
  std::optional<std::string> source_file;                       // SourceFile
  std::optional<std::string> group;                             // Group
  std::optional<std::string> folder_structure;                  // FolderStructure, levels separated by "/"
  std::optional<DependencySizes> dependency_sizes_kb;           // DependencySizesKB
  std::optional<std::vector<std::string>> plugin_dependencies;  // PluginDependencies
  std::optional<ApproxSize> approx_size;                        // APPROX_SIZE
};

// How much of a record a reading keeps. Both check the whole file alike.
enum class Reading {
  Whole,  // every member
  Check,  // `Stats`, `ContentDependencies` and `tags` are checked but not kept
};

// Reads one metadata file. Errors, each with its cause after the colon: "Failed to open file: {}"
// (also for anything but a regular file, which is never read, so a FIFO cannot block the pass),
// "Failed to read file: {}" (also for files too large to be a record), "Failed to decode UTF-16:
// {}", "Failed to decode UTF-8: {}", "Failed to parse JSON: {}" (the JSON reader's or the
// record's cause, with line and column).
std::expected<OrlixAsset, std::string> read_exporter_json(const std::string& path, Reading reading = Reading::Whole);

// The same, for the file `name` (one name, without a slash) in the open folder `folder_fd`: the
// folder's path is not looked up again, nor followed anew through a link swapped in for one of
// its folders. A link at `name` itself is followed, as a record's path is.
std::expected<OrlixAsset, std::string> read_exporter_json_at(int folder_fd, const std::string& name,
                                                             Reading reading = Reading::Whole);

// What `read_exporter_json` does with the file's bytes once they are read.
std::expected<OrlixAsset, std::string> parse_exporter_bytes(std::string_view bytes, Reading reading = Reading::Whole);

// The largest metadata file read; real records are a few kilobytes.
inline constexpr std::size_t kMaxMetadataFileBytes = 64u << 20;

// Texts of the JSON columns, written compactly with characters outside ASCII as they are.
// `Stats` and `ContentDependencies` as read (none when absent).
std::optional<std::string> json_text(const std::optional<Json>& value);
// `DependencySizesKB` as an object of floats (12 is written 12.0); "{}" when absent.
std::string dependency_sizes_to_json(const OrlixAsset& record);
// `PluginDependencies` as an array; none when absent or empty.
std::optional<std::string> plugin_dependencies_to_json(const OrlixAsset& record);

}  // namespace orlix::indexer
