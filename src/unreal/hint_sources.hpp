#pragma once
// Where the Epic launcher and the Unreal editor say projects live: the launcher's INI files
// (searched on every scan, remembered between runs in a small cache file), the editor's
// EditorSettings.ini files, the launcher's install manifests and the default project folders.
// None of them fails: whatever cannot be read contributes nothing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::platform {
struct MachineRoots;
}

namespace orlix::unreal {

// A path in a log line: in double quotes, backslashes and quotes escaped, control characters
// written as escapes.
std::string quoted_path(std::string_view text);

// The value of the first key that appears as key="value" in the line (case-sensitive, nothing
// trimmed or unescaped); none when no key has a closed value.
std::optional<std::string> find_ini_value(std::string_view line, const std::vector<std::string_view>& keys);

// Editor settings files: the Linux editor's under the XDG configuration folder, then the
// Windows editor's in the Wine prefix; each base itself, then its sub-folders in listing order.
std::vector<std::filesystem::path> find_editor_settings_files(const platform::MachineRoots& roots);
std::optional<std::vector<std::string>> read_editor_settings_hints(const std::filesystem::path& file);

// The launcher's INI files in its three config folders (inside the Wine prefix), each printed.
std::vector<std::filesystem::path> find_launcher_ini_files(const platform::MachineRoots& roots);
std::optional<std::vector<std::string>> read_launcher_ini_hints(const std::filesystem::path& file);

// The launcher cache `Orlix/orlix-launcher-cache.json` under the local application data folder.
struct LauncherIniCache {
  std::uint32_t version = 1;
  std::vector<std::string> paths;
};
std::optional<std::filesystem::path> launcher_cache_path();
std::expected<LauncherIniCache, std::string> parse_launcher_ini_cache(std::string_view text);
std::string write_launcher_ini_cache(const LauncherIniCache& cache);
std::vector<std::filesystem::path> load_launcher_cache();
// Rewrites the cache with `found` unless both lists name the same files.
void save_launcher_cache(const std::vector<std::filesystem::path>& cached,
                         const std::vector<std::filesystem::path>& found);
std::string cache_path_text(const std::filesystem::path& path);

// Install folders named by the launcher's manifests ("InstallLocation", else "InstallDirectory").
std::vector<std::filesystem::path> read_manifest_install_dirs(const platform::MachineRoots& roots);

struct DefaultRoots {
  std::optional<std::filesystem::path> documents;  // Documents/Unreal Projects
  std::optional<std::filesystem::path> onedrive;   // looked at only when Documents resolves
};
DefaultRoots find_default_roots(const platform::MachineRoots& roots);

}  // namespace orlix::unreal
