#pragma once
// Events of the start-up listeners.
#include <string>

#include "shell/command.hpp"

namespace orlix::app {

// The page announces it has loaded (every load, reloads included).
inline constexpr shell::EventDef<std::nullptr_t> kAppReady{"app-ready"};

// The check of the open library in the background (after a crash, or once its copy failed its
// check): `state` "checking" while it runs, then "ok", "repaired" (indexes rebuilt), "damaged"
// (nothing more is written; the next start restores it), "closed" (nothing more is written for
// another reason: another process holds the library's lock) or "stopped" (the program stops), with
// a sentence for the user in `text`.
struct LibraryCheck {
  std::string state;
  std::string text;
};
inline auto describe(std::type_identity<LibraryCheck>) {
  return record<LibraryCheck>("LibraryCheck", field("state", &LibraryCheck::state), field("text", &LibraryCheck::text));
}
inline constexpr shell::EventDef<LibraryCheck> kLibraryCheck{"library-check"};

const shell::CommandTable& startup_events();

}  // namespace orlix::app
