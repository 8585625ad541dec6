#pragma once
// The asset protocol's scope: the folders whose pictures the page may read. Only pictures
// inside an allowed folder (recursively) are served, decided on the real path, so that `..`
// and symbolic links cannot lead outside.
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "doors/serve.hpp"

namespace orlix::doors {

class AssetScope {
 public:
  // Allows a folder and everything below it. The folder need not exist yet.
  void allow_dir(const std::filesystem::path& dir);
  // Whether a path may be read (the file must exist and be a picture).
  bool allows(const std::string& path);
  // The protocol's answer: 200 with the opened file, 403 outside the scope or not a picture,
  // 404 when a path inside the scope does not exist.
  AssetResponse serve(const std::string& path);

 private:
  bool inside(const std::filesystem::path& real);

  // Guards roots_ and pending_.
  std::mutex mutex_;
  std::unordered_set<std::string> roots_;       // real paths of existing folders
  std::vector<std::filesystem::path> pending_;  // folders that did not exist when allowed
};

// True for the picture types the interface shows.
bool is_picture_path(const std::filesystem::path& path);

}  // namespace orlix::doors
