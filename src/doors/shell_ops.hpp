#pragma once
// The shell operations the page may call beside the window operations: the updater's check
// and install, and the process restart. They are no dispatcher commands (the page's command
// list is fixed); both doors answer them through `answer_shell_operation`, whatever carries
// the message. The page passes no arguments: what is downloaded and run is the core's choice.
#include <array>
#include <expected>
#include <functional>
#include <string>
#include <memory>
#include <string_view>

#include "doors/process_restart.hpp"
#include "doors/updater.hpp"
#include "shell/shell.hpp"

namespace orlix::doors {

inline constexpr std::array<std::string_view, 5> kShellOperations{"updater.check", "updater.install", "process.restart",
                                                                  "library.new", "library.removeSetAside"};
bool is_shell_operation(std::string_view name);

// The page event that carries an install's progress notices.
inline constexpr const char* kUpdaterProgressEvent = "updater:progress";

// Managed state: what the shell operations act on.
struct ShellOperations {
  std::shared_ptr<Updater> updater;
  std::shared_ptr<ProcessRestart> restart;
  // The user's confirmed choice of a new library while the library could not be opened: the
  // earlier files moved away (answers why it was refused); then the process restarts.
  std::function<std::expected<void, std::string>()> new_library = {};
  // The user's confirmed removal of the files set aside: answers what was removed.
  std::function<std::expected<std::string, std::string>()> remove_set_aside = {};
};

// Answers one shell operation by name, exactly once, off the calling thread:
// - "updater.check": the update found ({version, notes, date}) or null;
// - "updater.install": null once installed, sending "updater:progress" meanwhile;
// - "process.restart": null, then the restart is requested (after the answer has left);
// - "library.new": null once the earlier files are moved away, then the restart as above;
// - "library.removeSetAside": the sentence that says what was removed.
// Any other name answers "{name} not allowed"; without the state, "{name} not available".
void answer_shell_operation(shell::Shell& shell, std::string_view name, shell::Reply reply);

}  // namespace orlix::doors
