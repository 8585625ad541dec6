#pragma once
// Events of the project registry, named once with their payloads.
#include "shell/command.hpp"

namespace orlix::registry {

// The list of projects changed (registered, validated, trashed, collected): null.
inline constexpr shell::EventDef<std::nullptr_t> kProjectsChanged{"projects-changed-event"};

}  // namespace orlix::registry
