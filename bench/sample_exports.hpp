#pragma once
// Exported projects as the editor-side exporter leaves them, for tests and benchmarks: a
// `.uproject`, `OrlixLinkData/orlix_id.json`, and per asset `<FolderStructure>/<Name>/<Name>.json`
// with realistic members and small valid pictures beside it. Everything is drawn from one seed,
// so one seed always gives the same tree, byte for byte and time for time.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orlix::sample {

struct ExportSpec {
  std::uint64_t seed = 1;
  int projects = 1;
  int assets = 100;  // records per project, those broken on purpose included
  int depth = 3;     // most levels of a `FolderStructure` (each asset has 1 to depth)
  int fan_out = 4;   // folders to choose from at each level
  int previews = 2;  // most pictures per asset
  std::vector<std::string> kinds = {"jpg", "png", "webp", "bmp", "tga"};  // picture formats drawn from
  double array_tags = 0.3;                                                // share of records whose `tags` is an array
  double object_tags = 0.5;                                               // ... an object of lists; the rest null
  double utf16 = 0.05;              // share written as UTF-16 little-endian with its mark
  double bom = 0.05;                // share of UTF-8 files with one or more byte-order marks
  double malformed = 0.02;          // share broken on purpose, in one of many ways
  double path_variants = 0.01;      // share repeating an earlier `Path` in other letter case or slashes
  double no_main_preview = 0.1;     // share whose pictures are none named like the record
  int shared_dependency_keys = 50;  // `DependencySizesKB` keys drawn from one shared pool
  double source_files = 0.3;        // share with a `SourceFile` and a stub `.uasset` under Content
  bool ms_mtimes = true;            // records get distinct modification times in milliseconds
  bool write_then_rename = true;    // each record is written to <name>.json.tmp and renamed
  std::int64_t base_mtime_ms = 1'700'000'000'000;
};

struct GeneratedProject {
  std::filesystem::path uproject;
  std::filesystem::path link_data;
  std::vector<std::filesystem::path> records;    // every metadata file, in writing order
  std::vector<std::filesystem::path> malformed;  // those broken on purpose
  std::size_t distinct_assets = 0;               // well-formed records with distinct match keys
};

// Writes the projects below `root` (created when missing); project folders are named
// Sample<number>.
std::vector<GeneratedProject> generate_exports(const std::filesystem::path& root, const ExportSpec& spec);

// Pictures of every kind the generator writes, as bytes: jpg, png and webp encoded by libvips,
// bmp and tga written by hand. `variant` picks the colour.
std::string picture_bytes(const std::string& kind, int variant);

}  // namespace orlix::sample
