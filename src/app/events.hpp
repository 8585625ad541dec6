#pragma once
// Events of the start-up listeners.
#include <string>

#include "shell/command.hpp"

namespace orlix::app {

// The page announces it has loaded (every load, reloads included).
inline constexpr shell::EventDef<std::nullptr_t> kAppReady{"app-ready"};

const shell::CommandTable& startup_events();

}  // namespace orlix::app
