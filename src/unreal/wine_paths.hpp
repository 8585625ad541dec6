#pragma once
// Paths written by programs that run inside the Wine prefix (the launcher, a Windows editor)
// are Windows paths; here they name host files through the prefix's `dosdevices` links.
#include <filesystem>
#include <optional>
#include <string_view>

namespace orlix::unreal {

// "X:\rest" (any separators) as the host path that the prefix's `dosdevices/x:` link names,
// backslashes made slashes: Z:\home\u\P becomes /home/u/P in a stock prefix. None for a
// drive the prefix does not have and for every other Windows form (shares, device paths).
std::optional<std::filesystem::path> map_wine_path(const std::filesystem::path& wine_prefix, std::string_view text);

// A path text from any configuration file as a host path: Windows forms (a drive letter or a
// leading "\\") through `map_wine_path`, every other text unchanged.
std::optional<std::filesystem::path> host_path_of(const std::filesystem::path& wine_prefix, std::string_view text);

}  // namespace orlix::unreal
