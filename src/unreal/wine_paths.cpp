/*
 * Resolves Windows path text to host paths through the drive entries of a Wine prefix. The drive's
 * entry gives the base, and the remaining text is joined to it; whether the resulting path exists
 * is not checked.
 */
#include "unreal/wine_paths.hpp"

#include <string>
#include <system_error>

#include "paths/windows_form.hpp"
#include "util/ascii.hpp"

namespace orlix::unreal {

namespace fs = std::filesystem;

std::optional<fs::path> map_wine_path(const fs::path& wine_prefix, std::string_view text) {
  if (!paths::starts_with_drive_letter(text)) return std::nullopt;
  const fs::path dosdevices = wine_prefix / "dosdevices";
  const fs::path device = dosdevices / std::string{ascii::to_lower(text[0]), ':'};
  std::error_code ec;
  fs::path base;
  if (fs::is_symlink(device, ec)) {
    fs::path target = fs::read_symlink(device, ec);
    if (ec) return std::nullopt;
    // A relative link counts from the directory that holds it: c: linked to ../drive_c gives
    // drive_c in the prefix.
    base = target.is_relative() ? (dosdevices / target).lexically_normal() : target;
  } else if (fs::is_directory(device, ec)) {
    base = device;
  } else {
    return std::nullopt;
  }
  std::string rest(text.substr(2));
  for (char& c : rest)
    if (c == '\\') c = '/';
  // Joining a path that starts with a slash would discard the base.
  const std::size_t start = rest.find_first_not_of('/');
  if (start == std::string::npos) return base;
  return base / rest.substr(start);
}

std::optional<fs::path> host_path_of(const fs::path& wine_prefix, std::string_view text) {
  if (paths::is_windows_style(text)) return map_wine_path(wine_prefix, text);
  return fs::path(text);
}

}  // namespace orlix::unreal
