#pragma once
// The asset pass's records: one metadata file read, with its folder's pictures and its folder
// below the project, and the asset's row written from it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "indexer/derived_values.hpp"
#include "indexer/orlix_asset.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::indexer {

// The texts of a record's JSON columns and what is read from them, written on the reading
// threads so that the pass's own thread only writes them.
struct RecordTexts {
  std::optional<std::string> content_dependencies, stats, plugin_dependencies;
  std::string dependency_sizes;
  std::int64_t poly_count = 0;
};

// The texts of `record`; its `Stats` and `ContentDependencies` are let go once written, as the
// rows need only their texts.
RecordTexts take_texts(OrlixAsset& record);

// One record read and its folder's pictures found, before the batch's transaction.
struct PreparedRecord {
  std::expected<OrlixAsset, std::string> record;
  AssetPictures pictures;
  std::string meta_dir_rel;
  std::int64_t mtime = 0;
  RecordTexts texts;  // of `record`, once read
};

// `FileSizeKB` and `TotalContentSizeKB` in bytes.
std::int64_t kb_to_bytes(const std::optional<std::int64_t>& kb);

// A new asset's row from a record read: its id. Error: "Failed to insert asset: {}".
std::expected<std::int64_t, std::string> insert_asset_row(db::Connection& conn, std::int64_t project_id,
                                                          const PreparedRecord& c);

// A stored asset's row rewritten from a newer record; what the record leaves out keeps its
// stored value. Error: "Failed to update asset {id}: {}".
std::expected<void, std::string> update_asset_row(db::Connection& conn, std::int64_t asset_id, const PreparedRecord& c);

}  // namespace orlix::indexer
