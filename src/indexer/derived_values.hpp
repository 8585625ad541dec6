#pragma once
// What the asset pass derives from a metadata record and the files beside it: the poly count,
// the record's folder relative to the project, the main preview picture and the number of
// pictures, and the tag links. None of them keeps state; all but the tag links only read the
// file system and never fail (a folder that cannot be listed gives nothing).
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "indexer/orlix_asset.hpp"

struct dirent;
#include "util/json.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::indexer {

// The first of `Triangles`, `TotalTrianglesInBP`, `Vertices` in `Stats` that holds an integer
// written without fraction or exponent within the signed 64-bit range, whatever its value; 0
// when `Stats` is absent, not an object, or has none.
std::int64_t poly_count_from_json(const std::optional<Json>& stats);

// The metadata file's folder relative to the folder holding the `.uproject`, with "/" between
// names (it begins with OrlixLinkData). Errors: "Invalid project path: no parent directory",
// "Invalid JSON path: no parent directory", "Failed to compute relative path: {} (json: {},
// project: {})" when the file lies outside the project folder.
std::expected<std::string, std::string> compute_meta_dir_rel(const std::string& json_path,
                                                             const std::string& uproject_path);

// The main preview and the picture count of a metadata file's folder, from one listing.
struct AssetPictures {
  std::optional<std::string> main_preview;  // in storage form
  std::uint32_t count = 0;                  // pictures in the folder; 0 when there is no main preview
};
AssetPictures asset_pictures(const std::string& json_path);

// The picture files of one folder (links followed), listed once for every metadata file in it.
struct FolderPictures {
  struct Picture {
    std::string name;
    int main_rank = -1;  // place among the main-preview extensions; -1: counted only (webp)
  };
  bool listed = false;  // false when the folder could not be listed
  std::vector<Picture> pictures;
};
FolderPictures list_folder_pictures(const std::string& folder);
// One entry of the folder's listing, added when it is a picture file: for a caller that lists
// the folder anyway.
void add_picture_entry(FolderPictures& listing, const std::string& folder, const dirent& entry);

// `asset_pictures` of the metadata files of one folder from its listing, arranged once so
// that each record costs what its own pictures cost, however many the folder holds.
class PictureFinder {
 public:
  explicit PictureFinder(const FolderPictures& listing);
  AssetPictures find(const std::string& json_path) const;

 private:
  struct Candidate {
    int rank;
    std::string name;
    std::string stem;
    bool exact_extension;  // the extension as the preferred list writes it (lower case)
  };
  bool listed_ = false;
  std::uint32_t count_ = 0;
  std::optional<std::string> first_main_;  // the smallest name among main-preview pictures
  std::unordered_map<std::string, std::vector<Candidate>> by_stem_key_;
};

// `asset_pictures` of a metadata file from its folder's listing.
AssetPictures pictures_from(const std::string& json_path, const FolderPictures& listing);

// The asset's main preview, in storage form: the picture named like the metadata file (same
// stem; jpg, jpeg, png, bmp, tga in that order), the exact letter case first, else the stem and
// extension without regard to case, under its real name; else the first other picture of those
// extensions by name. Folders are never pictures. None when there is none.
std::optional<std::string> find_asset_preview(const std::string& json_path);

// Files (links followed) in the folder with the extension jpg, jpeg, png, webp, bmp or tga in
// any letter case; 0 when the folder cannot be listed.
std::uint32_t count_preview_images(const std::string& folder);

// "plugin:" followed by each name exactly as written, in order.
std::vector<std::string> plugin_dependency_tags(const std::vector<std::string>& plugins);

// Tags met in one write transaction of the asset pass, so that a batch does not look the same
// tags up again for every asset: the id of each (name, type), or that the user deleted it.
// Inside the transaction nobody else writes tags; whoever rolls part of it back calls `forget`,
// as tags made in the rolled-back part are gone.
class TagMemo {
 public:
  void forget() { known_.clear(); }

 private:
  friend std::expected<void, std::string> upsert_asset_tags(db::Connection&, std::int64_t, const AssetTagLists&,
                                                            TagMemo*);
  std::map<std::pair<std::string, std::string>, std::optional<std::int64_t>> known_;  // none: deleted
};

// Links the asset to each tag of the lists ("auto", "ai", "custom" in that order), creating the
// tags that do not exist, and never linking a tag the user deleted ("[Indexer] 🛡️ Ignored banned
// tag: ..." on standard output). Runs on the caller's connection inside the caller's
// transaction; removes no link. Errors (the remaining names are not processed, links made
// before stay in the transaction): "Failed to fetch tag {}: {}", "Failed to insert tag {}: {}",
// "Tag '{}' ({}) not found after INSERT OR IGNORE: {}", "Failed to link tag {}: {}".
std::expected<void, std::string> upsert_asset_tags(db::Connection& conn, std::int64_t asset_id,
                                                   const AssetTagLists& tags, TagMemo* memo = nullptr);

}  // namespace orlix::indexer
