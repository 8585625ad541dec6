/*
 * Judges where a project lies: whether it can be reached, which drive holds it, whether that drive
 * is present, and whether the path looks cloud-synchronised. A drive travels as text from
 * drive_letter_of to is_drive_available: a letter, "UNC", or a mount folder starting with "/".
 * Mount points are asked for anew on each call that needs them. The only shared state is the base
 * of the mount folders, guarded by a mutex.
 */
#include "registry/project_probes.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "paths/windows_form.hpp"
#include "platform/mounts.hpp"
#include "registry/uproject.hpp"
#include "util/ascii.hpp"

namespace orlix::registry {

namespace fs = std::filesystem;

namespace {

// Strictly below, and only at a component boundary: "/mnt/a/x" is under "/mnt/a", but "/mnt/ab" is
// not.
bool under(std::string_view path, std::string_view folder) {
  if (folder == "/") return false;
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Guards g_mount_folders_base.
std::mutex g_mount_folders_mutex;
// Must end in a slash, since prefixes are made by plain joining: "/" and "media/" give "/media/".
std::string g_mount_folders_base = "/";

// The conventional mount folder of a removable or extra drive that holds a path, if any.
std::optional<std::string> removable_mount_folder(std::string_view path) {
  std::string base;
  {
    std::lock_guard lock(g_mount_folders_mutex);
    base = g_mount_folders_base;
  }
  // Keeps `depth` components after the folder. For "/media/user/USB/Game" and depth 2, pos ends
  // just past the slash after "USB", and cutting at pos - 1 gives "/media/user/USB".
  auto take = [&](std::string_view folder, int depth) -> std::optional<std::string> {
    const std::string prefix = base + std::string(folder);
    if (!path.starts_with(prefix)) return std::nullopt;
    std::size_t pos = prefix.size();
    for (int i = 0; i < depth; ++i) {
      auto slash = path.find('/', pos);
      if (slash == std::string_view::npos || slash == pos) return std::nullopt;  // the folder itself
      pos = slash + 1;
    }
    return std::string(path.substr(0, pos - 1));
  };
  if (auto m = take("media/", 2)) return m;
  if (auto m = take("run/media/", 2)) return m;
  if (auto m = take("mnt/", 1)) return m;
  return std::nullopt;
}

// A folder where drives are mounted, not mounted now, yet holding entries: an ordinary folder of
// the file system around it, not an unplugged drive. (An unplugged drive leaves its folder absent
// or empty.)
bool is_ordinary_folder(const std::string& folder, const std::vector<std::string>& mount_points) {
  if (std::find(mount_points.begin(), mount_points.end(), folder) != mount_points.end()) return false;
  std::error_code ec;
  // is_empty answers false when it fails, which would look like a folder with entries; the final
  // test of ec rules that out.
  return fs::is_directory(folder, ec) && !fs::is_empty(folder, ec) && !ec;
}

}  // namespace

bool is_project_path_accessible(const std::string& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return false;
  // A `.uproject` path must be a regular file. Any other path must be a folder with a `.uproject`
  // entry directly in it; subfolders are not searched.
  if (has_uproject_extension(path)) return fs::is_regular_file(status);
  if (!fs::is_directory(status)) return false;
  fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (has_uproject_extension(it->path())) return true;
  }
  return false;
}

std::optional<std::string> drive_letter_of(const std::string& path) {
  // "X:..." names drive X, upper-cased.
  if (auto drive = paths::drive_prefix(path))
    return drive->size() == 1 ? std::string(1, ascii::to_upper(path[0])) : std::string(*drive);
  if (paths::is_share_form(path)) return std::string("UNC");
  if (!path.starts_with("/") || path.starts_with("//")) return std::nullopt;
  const auto mount_points = platform::current_mount_points();
  if (auto m = removable_mount_folder(path); m && !is_ordinary_folder(*m, mount_points)) return m;
  // Of the mount points that hold the path, the longest is the deepest: with "/data" and
  // "/data/games" mounted, "/data/games/A" belongs to the second.
  std::string best;
  for (const auto& point : mount_points)
    if (under(path, point) && point.size() > best.size()) best = point;
  if (best.empty()) return std::nullopt;
  return best;
}

bool is_drive_available(const std::string& drive) {
  if (drive == "UNC") return true;
  if (drive.starts_with("/")) {
    auto points = platform::current_mount_points();
    return std::find(points.begin(), points.end(), drive) != points.end();
  }
  std::error_code ec;
  return fs::exists(drive + ":\\", ec);
}

// The mask joins 0x1000 (offline), 0x40000 (recall on open) and 0x400000 (recall on data access);
// one set bit is enough.
bool is_cloud_placeholder_attributes(std::uint32_t attributes) { return (attributes & 0x441000u) != 0; }

bool is_cloud_placeholder(const std::string&) { return false; }

namespace testing {
void set_mount_folders_base(std::string base) {
  if (!base.ends_with('/')) base += '/';
  std::lock_guard lock(g_mount_folders_mutex);
  g_mount_folders_base = std::move(base);
}
}  // namespace testing

// A substring test on the lower-cased path, so new words must be lower case; "mega" also matches a
// folder named "Megapack".
bool is_likely_cloud_path(const std::string& path) {
  const std::string lower = ascii::to_lower(path);
  static constexpr std::array<std::string_view, 6> kWords{"dropbox", "onedrive", "google drive",
                                                          "icloud",  "box sync", "mega"};
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

}  // namespace orlix::registry
