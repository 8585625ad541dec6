#pragma once
// Showing a folder in the desktop's file manager, as the Windows original starts Explorer.
// Through the session bus: org.freedesktop.FileManager1 ShowFolders for a folder, ShowItems
// for a file (its folder opens with the file selected). Without a session bus or that service,
// `xdg-open` of the folder. Needs no display of its own: whatever is shown is the file
// manager's business.
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace orlix::platform {

struct RevealRequest {
  std::string folder;               // absolute: the folder to show
  std::optional<std::string> item;  // absolute: a file inside `folder` to select, when one is meant
};

// Hands the request to the file manager and does not wait for it to show anything. Errors are
// the system's text for the start that failed (the caller puts its own words in front).
// Relative paths are refused: an opener only ever receives one absolute path.
std::expected<void, std::string> reveal_in_file_manager(const RevealRequest& request);

// What the commands call to show a folder; tests hand in a recording one.
using RevealOpener = std::function<std::expected<void, std::string>(const RevealRequest&)>;

// Starts `program` (looked up on PATH) with the one argument `path` through posix_spawnp: an
// argument array, no shell, so no character of the path can act as a command or an option
// (the path is absolute, so it never begins with '-'). The child is reaped by a detached
// waiter, so the caller does not wait for it and leaves no zombie behind.
std::expected<void, std::string> spawn_detached(const std::string& program, const std::string& path);

}  // namespace orlix::platform
