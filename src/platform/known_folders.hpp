#pragma once
// Stand-ins for the Windows known folders.
#include <expected>
#include <filesystem>
#include <string>

namespace orlix::platform {

// The local application data folder: $LOCALAPPDATA when set and absolute, else
// $XDG_DATA_HOME when absolute, else ~/.local/share. Error when none can be found.
std::expected<std::filesystem::path, std::string> local_app_data_dir();

// The program's cache folder, `orlix` under $XDG_CACHE_HOME when it is absolute, else under
// ~/.cache: what can be made again (the web view's caches), apart from the user's data.
// Created when missing, for its owner alone (0700).
std::expected<std::filesystem::path, std::string> cache_dir();

// The program's folder `Orlix` under the local application data folder, created when missing,
// for its owner alone (0700).
std::expected<std::filesystem::path, std::string> orlix_data_dir();

}  // namespace orlix::platform

namespace orlix::platform {

// The application's resource folder: the folder of the running executable (files shipped
// beside it live in its `resources` sub-folder). Error when the executable cannot be found.
std::expected<std::filesystem::path, std::string> resource_dir();

}  // namespace orlix::platform
