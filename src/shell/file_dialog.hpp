#pragma once
// The system's open-file dialog, as the commands see it. Only a door with a window of its own
// can show one: the window door manages this state at start-up; where it is absent (the
// loopback door, tests) the page picks files itself.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orlix::shell {

struct FileFilter {
  std::string name;                     // shown to the user
  std::vector<std::string> extensions;  // without dots, matched in any letter case
};

struct FileDialog {
  // Shows the dialog for one existing file under one filter and waits until the user closes
  // it: the chosen path, or none when cancelled. Called from a blocking worker, never from the
  // thread that runs the window.
  std::function<std::optional<std::string>(const FileFilter&)> open_file;
};

}  // namespace orlix::shell
