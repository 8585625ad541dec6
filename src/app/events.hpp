#pragma once
// Events of the start-up listeners.
#include <string>

#include "shell/command.hpp"

namespace orlix::app {

// The page announces it has loaded (every load, reloads included).
inline constexpr shell::EventDef<std::nullptr_t> kAppReady{"app-ready"};
// An export batch finished: the path of the project file whose assets changed.
inline constexpr shell::EventDef<std::string> kExportBatchDetected{"export-batch-detected"};

const shell::CommandTable& startup_events();

}  // namespace orlix::app
