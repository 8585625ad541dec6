#pragma once
// Commands called as a door calls them: through the dispatcher, with the answer awaited.
#include <chrono>
#include <future>
#include <string>

#include "shell/shell.hpp"

namespace orlix::test {

// Invokes a command; the future holds its answer. A second answer of the same call (a
// dispatcher fault) is dropped here, where the caller cannot see it.
std::future<shell::CommandResult> send_command(shell::Shell& shell, std::string name, Json args = Json::object());

// Invokes a command and waits for its answer; throws std::runtime_error when none arrives
// within `limit`.
shell::CommandResult call_command(shell::Shell& shell, std::string name, Json args = Json::object(),
                                  std::chrono::seconds limit = std::chrono::seconds(30));

// The error text, or the value's JSON wrapped in <ok: ...> so that a mismatch reads well.
std::string error_of(const shell::CommandResult& r);

}  // namespace orlix::test
