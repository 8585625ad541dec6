/*
 * Finds the folders the program uses from environment variables, with the password database as
 * fallback for the home folder. Each lookup tries its candidates in order and takes the first
 * non-empty path; an empty path is the internal sign for "not found". The cache and data folders
 * are then created on the way out, while the local application data folder and the resource folder
 * are only named.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace orlix::platform {

namespace {
std::filesystem::path absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return {};
  std::filesystem::path p(v);
  // A relative value counts as unset, so the result never depends on the working directory.
  return p.is_absolute() ? p : std::filesystem::path{};
}

std::filesystem::path home_dir() {
  if (auto h = absolute_env("HOME"); !h.empty()) return h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}
}  // namespace

std::expected<std::filesystem::path, std::string> local_app_data_dir() {
  if (auto p = absolute_env("LOCALAPPDATA"); !p.empty()) return p;
  if (auto p = absolute_env("XDG_DATA_HOME"); !p.empty()) return p;
  if (auto h = home_dir(); !h.empty()) return h / ".local" / "share";
  return std::unexpected("no local application data folder");
}

namespace {
// `name` in `base`, made for its owner alone when missing (its parents as usual).
std::expected<std::filesystem::path, std::string> private_dir_in(const std::filesystem::path& base, const char* name) {
  auto dir = base / name;
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (ec) return std::unexpected(ec.message());
  // An existing folder is accepted and keeps the mode it has; 0700 applies only to one made here.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::system_category().message(errno));
  // EEXIST is also what mkdir gives when a plain file has the name, so the kind is tested. A
  // symbolic link to a folder passes.
  if (!std::filesystem::is_directory(dir, ec))
    return std::unexpected(std::make_error_code(std::errc::not_a_directory).message());
  return dir;
}
}  // namespace

std::expected<std::filesystem::path, std::string> cache_dir() {
  if (auto p = absolute_env("XDG_CACHE_HOME"); !p.empty()) return private_dir_in(p, "orlix");
  if (auto h = home_dir(); !h.empty()) return private_dir_in(h / ".cache", "orlix");
  return std::unexpected("no cache folder");
}

std::expected<std::filesystem::path, std::string> orlix_data_dir() {
  auto base = local_app_data_dir();
  if (!base) return std::unexpected(base.error());
  // The user's library is the user's alone: the folder is made for its owner only.
  return private_dir_in(*base, "Orlix");
}

}  // namespace orlix::platform

namespace orlix::platform {

std::expected<std::filesystem::path, std::string> resource_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot resolve the executable: " + ec.message());
  return exe.parent_path();
}

}  // namespace orlix::platform
