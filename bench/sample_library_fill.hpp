#pragma once
// A library filled directly with the rows an asset pass would write (projects, assets with
// their derived columns, tags and tag links, folder collections and their links), plus
// favourites and trash links, without writing any exported file: fast enough for libraries
// of a million assets. One seed gives one library.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"

namespace orlix::sample {

struct LibrarySpec {
  std::uint64_t seed = 1;
  int projects = 4;
  std::int64_t assets = 100000;  // in all, spread over the projects
  int tag_names = 400;           // distinct tag names drawn from
  int max_tags = 3;              // most tags per asset
  int folder_depth = 3;          // levels of folder collections
  int folder_fan_out = 6;        // folders at each level
  double unfiled = 0.05;         // share without a folder (the "unsorted" view)
  double favorites = 0.02;
  double trash = 0.01;
  double null_numbers = 0.05;     // share whose poly count, size and mtime are NULL
  double missing_previews = 0.1;  // share whose preview path names no file
  double without_preview = 0.05;  // share with no preview path at all
  // Words in names for searches of known reach: `common` in about 90% of names, `medium` in
  // about 10%, `rare` in about 0.1% (and only beside `medium`).
  std::string common = "Prop";
  std::string medium = "Rock";
  std::string rare = "Ancient";
  // Folder that receives the few preview pictures the present preview paths share.
  std::filesystem::path preview_dir{};
  // With a folder here the projects are real folders below it, Sample<n>, whose registered
  // path names Sample<n>/Sample<n>.uproject without writing it (so every indexing pass
  // refuses them and nothing changes a copy of the library). Each holds an `OrlixLinkData`
  // with `link_pictures` small JPEGs that the present previews name (missing ones name files
  // beside them that are not there) and the one stub source file every asset names; assets
  // have no metadata folder, so source checks answer "Ok"; the classes cover every category
  // picture of the gallery. `preview_dir` is then not used.
  std::filesystem::path project_root{};
  int link_pictures = 200;
  // Every asset with a package of its own (a source path below `Content`) and one of 1,000
  // shared textures beside the one shared material, as exported projects have them; without
  // it all assets share the material alone. Not with `project_root`.
  bool own_packages = false;
};

struct FilledLibrary {
  std::vector<std::int64_t> project_ids;
  std::vector<std::filesystem::path> project_folders;  // with `project_root`
  std::vector<std::string> leaf_collections;           // folder collection ids that assets are linked to
  std::int64_t assets = 0;
  std::int64_t tag_links = 0;
  std::int64_t collection_links = 0;
};

// The asset classes of the library with `project_root`, one per category picture.
extern const std::vector<std::string_view> kCategoryClasses;

// The source file every asset of such a library names, relative to its project folder.
inline constexpr std::string_view kStubSource = "Content/Stub.uasset";

// Fills the library on `conn` (migrated, with no open transaction) and rebuilds its search
// index once at the end.
std::expected<FilledLibrary, std::string> fill_library(db::Connection& conn, const LibrarySpec& spec);

}  // namespace orlix::sample
