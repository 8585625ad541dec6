#pragma once
// The progress of a long change of memberships or tags, named once with its payload.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "organize/long_change.hpp"
#include "shell/command.hpp"
#include "util/expected.hpp"

namespace orlix::organize {

// How far a change cut into parts has got: the command that runs it, its ids done of all, and
// the id its caller gave the change (null when it gave none). Every page hears every change;
// the id is how one tells its own from another's.
//
// A change that has to wait for another change cut into parts of the library is reported once,
// before it writes anything, with `waitsFor` (the command of the running change) and
// `waitsForChangeId` (that change's caller's id, absent when it gave none); the reports of its
// own parts follow once it runs, without either. The last report of a change that left out
// assets deleted while it ran carries `note`: "5 assets no longer exist and were skipped".
struct AssetsChangeProgress {
  std::string command;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<std::string> change_id;
  std::optional<std::string> waits_for;
  std::optional<std::string> waits_for_change_id;
  std::optional<std::string> note;
};
inline auto describe(std::type_identity<AssetsChangeProgress>) {
  return record<AssetsChangeProgress>(
      "AssetsChangeProgress", field("command", &AssetsChangeProgress::command),
      field("done", &AssetsChangeProgress::done), field("total", &AssetsChangeProgress::total),
      field("changeId", &AssetsChangeProgress::change_id), omit_empty("waitsFor", &AssetsChangeProgress::waits_for),
      omit_empty("waitsForChangeId", &AssetsChangeProgress::waits_for_change_id),
      omit_empty("note", &AssetsChangeProgress::note));
}
inline constexpr shell::EventDef<AssetsChangeProgress> kAssetsChangeProgress{"assets_change_progress"};

// The rule of the `changeId` key of the commands that emit the event.
inline constexpr const char* kChangeIdRule = "named in the change's progress events; none when absent";

// A progress that names the command of `call` and the caller's id of the change, and emits the
// event for it.
template <class Call>
ChangeProgress progress_of(Call& call, std::optional<std::string> change_id) {
  return {
      .command = call.command,
      .tell =
          [&shell = call.shell, command = call.command, id = change_id](std::size_t done, std::size_t total) {
            (void)shell::emit_event(
                shell, kAssetsChangeProgress,
                AssetsChangeProgress{command, done, total, id, std::nullopt, std::nullopt, std::nullopt});
          },
      .change_id = change_id,
      .waits =
          [&shell = call.shell, command = call.command, id = change_id](
              const std::string& running, const std::optional<std::string>& running_id, std::size_t total) {
            (void)shell::emit_event(shell, kAssetsChangeProgress,
                                    AssetsChangeProgress{command, 0, total, id, running, running_id, std::nullopt});
          },
      .skipped =
          [&shell = call.shell, command = call.command, id = change_id](std::size_t total, const std::string& note) {
            // The last report again, with the note.
            (void)shell::emit_event(shell, kAssetsChangeProgress,
                                    AssetsChangeProgress{command, total, total, id, std::nullopt, std::nullopt, note});
          }};
}

// Runs `change(conn, progress)` on one connection of the library's pool, for a change of `assets`
// assets that writes `pairs` pairs. A change cut into parts first waits for its turn (`ChangeTurn`)
// holding no connection, so that changes queued behind a running one never take the connections
// the page's other calls need; the connection is borrowed once its turn has come.
template <class Change>
std::expected<void, std::string> in_turn(shell::Call& call, std::size_t assets, std::size_t pairs,
                                         ChangeProgress progress, const Change& change) {
  std::optional<ChangeTurn> turn;
  if (cut_into_parts(pairs)) {
    const std::string library = call.shell.state<db::DbPool>()->path().string();
    turn.emplace(ORLIX_TRY(ChangeTurn::take(library, progress.command, progress, assets)));
    progress.turn = &*turn;
  }
  return shell::with_connection(call, [&](db::Connection& conn) { return change(conn, progress); });
}

}  // namespace orlix::organize
