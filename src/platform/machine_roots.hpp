#pragma once
// Where the machine keeps what Unreal's editor and launcher write, on Linux: the Windows
// places live in the Wine prefix's `drive_c`, the editor's own settings also under the XDG
// configuration folder. Read from the environment; tests give a fake home.
#include <filesystem>
#include <optional>
#include <string>

namespace orlix::platform {

struct MachineRoots {
  std::filesystem::path home;
  std::string user;
  std::filesystem::path proc_root = "/proc";
  std::filesystem::path xdg_config;                // $XDG_CONFIG_HOME when absolute, else ~/.config
  std::optional<std::filesystem::path> documents;  // user-dirs.dirs' XDG_DOCUMENTS_DIR, else ~/Documents
  std::filesystem::path wine_prefix;               // $WINEPREFIX when absolute, else ~/.wine

  // $HOME (else the password database), $USER (else the password database).
  static std::optional<MachineRoots> from_environment();

  // The Windows folders inside the prefix.
  std::filesystem::path local_app_data() const { return users_dir() / "AppData" / "Local"; }
  std::filesystem::path roaming_app_data() const { return users_dir() / "AppData" / "Roaming"; }
  std::filesystem::path program_data() const { return wine_prefix / "drive_c" / "ProgramData"; }
  // The editor's settings as a native Linux editor keeps them.
  std::filesystem::path native_unreal_config() const { return xdg_config / "Epic" / "UnrealEngine"; }
  std::optional<std::filesystem::path> unreal_projects() const {
    if (!documents) return std::nullopt;
    return *documents / "Unreal Projects";
  }
  std::filesystem::path onedrive_projects() const { return home / "OneDrive" / "Documents" / "Unreal Projects"; }

 private:
  std::filesystem::path users_dir() const { return wine_prefix / "drive_c" / "users" / user; }
};

}  // namespace orlix::platform
