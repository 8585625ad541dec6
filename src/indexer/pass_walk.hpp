#pragma once
// The asset pass's walk of an `OrlixLinkData` folder: every folder listed once, depth first,
// each metadata file found with its modification time and each folder's pictures from the
// same listing. Links to folders are not followed, links to files are. Each folder below the
// root is opened relative to its parent's descriptor without following a link at its name, so a
// folder swapped for a link after its parent was listed is not walked into.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "indexer/derived_values.hpp"
#include "platform/unique_fd.hpp"

namespace orlix::indexer {

struct WalkedFile {
  std::string path;
  std::int64_t mtime = 0;  // last write in milliseconds since the epoch; 0 before it
  // The folder it was listed in, open while some file of it still holds it: the file is read
  // relative to it (`read_exporter_json_at`), not by its path. None once the descriptor could
  // not be had (the file is then read by its path).
  std::shared_ptr<const platform::UniqueFd> folder;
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
  // After each folder listed; its error ends the walk with that text.
  std::function<std::expected<void, std::string>()> after_folder;
};

// Error: "Failed to read OrlixLinkData folder: {}" when the root cannot be opened; the error
// `before_folder` answered.
std::expected<void, std::string> walk_link_data(const std::string& root, const WalkEvents& events);

}  // namespace orlix::indexer
