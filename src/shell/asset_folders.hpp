#pragma once
// How areas below the doors widen the asset protocol's scope: the doors own the scope and the
// app registers this grant at start-up. Absent where no page is served (tests).
#include <filesystem>
#include <functional>

namespace orlix::shell {

struct AssetFolders {
  // Allows the page to read pictures in a folder and below it; the folder need not exist yet.
  std::function<void(const std::filesystem::path&)> allow_dir;
};

}  // namespace orlix::shell
