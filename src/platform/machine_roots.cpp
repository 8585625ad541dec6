/*
 * Builds the set of root folders from the environment, falling back to the password database for
 * home and user and to fixed places under home for the rest. Home is settled first because the
 * other defaults hang on it, and a missing home is the one case that yields nothing. The
 * configuration folder comes before documents, whose setting is read from a file inside it.
 */
#include "platform/machine_roots.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace orlix::platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> absolute_env_path(const char* name) {
  auto v = env(name);
  if (!v || !fs::path(*v).is_absolute()) return std::nullopt;
  return fs::path(*v);
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" in user-dirs.dirs; only $HOME-relative or absolute
// values count, as the format allows.
std::optional<fs::path> documents_from_user_dirs(const fs::path& config, const fs::path& home) {
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    if (!line.starts_with(kKey)) continue;
    std::string value = line.substr(kKey.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // With home /home/a, "$HOME/Docs" loses its quotes, then its first 6 characters, and gives
    // /home/a/Docs.
    if (value.starts_with("$HOME/")) return home / value.substr(6);
    if (value == "$HOME") return home;
    // A relative value is passed over and the search goes on to later lines.
    if (fs::path(value).is_absolute()) return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<MachineRoots> MachineRoots::from_environment() {
  MachineRoots r;
  const passwd* pw = ::getpwuid(::getuid());
  if (auto home = absolute_env_path("HOME"))
    r.home = *home;
  else if (pw != nullptr && pw->pw_dir != nullptr)
    r.home = pw->pw_dir;
  else
    return std::nullopt;
  // With neither source the user stays empty and the call still succeeds.
  if (auto user = env("USER"))
    r.user = *user;
  else if (pw != nullptr && pw->pw_name != nullptr)
    r.user = pw->pw_name;
  r.xdg_config = absolute_env_path("XDG_CONFIG_HOME").value_or(r.home / ".config");
  r.documents = documents_from_user_dirs(r.xdg_config, r.home);
  if (!r.documents) r.documents = r.home / "Documents";
  r.wine_prefix = absolute_env_path("WINEPREFIX").value_or(r.home / ".wine");
  return r;
}

}  // namespace orlix::platform
