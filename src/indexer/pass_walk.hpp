#pragma once
// The asset pass's walk of an `OrlixLinkData` folder: every folder listed once, depth first,
// each metadata file found with its modification time and each folder's pictures from the
// same listing. Links to folders are not followed, links to files are.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "indexer/derived_values.hpp"

namespace orlix::indexer {

struct WalkedFile {
  std::string path;
  std::int64_t mtime = 0;  // last write in milliseconds since the epoch; 0 before it
};

// What the walk tells the pass as it goes.
struct WalkEvents {
  // Before each folder's listing; its error ends the walk with that text.
  std::function<std::expected<void, std::string>()> before_folder;
  // A metadata file, with its modification time.
  std::function<void(WalkedFile)> record;
  // A metadata file present but not readable now (permissions, I/O): not the same as gone.
  std::function<void(std::string path)> unreadable;
  // A folder listed whole, by its path without a trailing slash, with its pictures.
  std::function<void(std::string folder, FolderPictures pictures)> listed;
  // A folder that could not be opened, or whose listing was cut short: it may hold records the
  // walk missed.
  std::function<void(std::string folder)> unlisted;
  // After each folder listed.
  std::function<void()> after_folder;
};

// Error: "Failed to read OrlixLinkData folder: {}" when the root cannot be opened; the error
// `before_folder` answered.
std::expected<void, std::string> walk_link_data(const std::string& root, const WalkEvents& events);

}  // namespace orlix::indexer
