#pragma once
// The progress of a long change of memberships or tags, named once with its payload.
#include <cstdint>
#include <string>

#include "organize/long_change.hpp"
#include "shell/command.hpp"

namespace orlix::organize {

// How far a change cut into parts has got: the command that runs it and its ids done of all.
struct AssetsChangeProgress {
  std::string command;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
inline auto describe(std::type_identity<AssetsChangeProgress>) {
  return record<AssetsChangeProgress>("AssetsChangeProgress", field("command", &AssetsChangeProgress::command),
                                      field("done", &AssetsChangeProgress::done),
                                      field("total", &AssetsChangeProgress::total));
}
inline constexpr shell::EventDef<AssetsChangeProgress> kAssetsChangeProgress{"assets_change_progress"};

// A progress that names the command of `call` and emits the event for it.
template <class Call>
ChangeProgress progress_of(Call& call) {
  return {.command = call.command, .tell = [&shell = call.shell, command = call.command](std::size_t done, std::size_t total) {
            (void)shell::emit_event(shell, kAssetsChangeProgress, AssetsChangeProgress{command, done, total});
          }};
}

}  // namespace orlix::organize
