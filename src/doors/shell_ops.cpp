/*
 * Checks a page's operation name against a fixed list, then runs it on the shell's blocking pool
 * and answers through the reply it was given. Refusals for an unknown name or missing state are
 * answered at once on the calling thread; work that passes both checks is answered from the pool.
 */
#include "doors/shell_ops.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/log.hpp"

namespace orlix::doors {

bool is_shell_operation(std::string_view name) {
  return std::find(kShellOperations.begin(), kShellOperations.end(), name) != kShellOperations.end();
}

void answer_shell_operation(shell::Shell& shell, std::string_view name, shell::Reply reply) {
  if (!is_shell_operation(name)) return reply(std::unexpected(fmt::format("{} not allowed", name)));
  auto ops = shell.try_state<ShellOperations>();
  // The two library callbacks are not required here: each branch checks its own and answers a bare
  // "not available".
  if (!ops || !ops->updater || !ops->restart) return reply(std::unexpected(fmt::format("{} not available", name)));
  // The name is copied because the view may not outlive this call; the shell is held by reference
  // and must outlive the task.
  shell.blocking().post([&shell, ops, op = std::string(name), reply = std::move(reply)] {
    try {
      if (op == "updater.managed") {
        auto managed = ops->updater->managed();
        reply(managed ? encode(*managed) : Json(nullptr));
      } else if (op == "updater.check") {
        auto found = ops->updater->check();
        if (!found) {
          reply(std::unexpected(found.error()));
        } else {
          reply(encode(*found));
        }
      } else if (op == "updater.install") {
        auto installed = ops->updater->install(
            [&shell](const Json& notice) { shell.emit(kUpdaterProgressEvent, notice); });
        if (!installed) log::err("[Updater] ❌ {}", installed.error());
        reply(installed ? shell::CommandResult(Json(nullptr)) : std::unexpected(installed.error()));
      } else if (op == "library.new") {
        // A refused move returns before the restart request, so the process keeps running.
        auto moved = ops->new_library ? ops->new_library()
                                      : std::expected<void, std::string>(std::unexpected(std::string("not available")));
        if (!moved) return reply(std::unexpected(moved.error()));
        log::out("[Orlix] 🔄 Restart requested for a new library");
        reply(Json(nullptr));
        ops->restart->request();
      } else if (op == "library.removeSetAside") {
        auto removed = ops->remove_set_aside
                           ? ops->remove_set_aside()
                           : std::expected<std::string, std::string>(std::unexpected(std::string("not available")));
        reply(removed ? shell::CommandResult(Json(*removed)) : std::unexpected(removed.error()));
      } else {
        // Only "process.restart" is left here; a name added to the list without its own branch
        // would also restart the process.
        log::out("[Orlix] 🔄 Restart requested");
        reply(Json(nullptr));
        ops->restart->request();
      }
    } catch (const std::exception& e) {
      reply(std::unexpected(shell::failed_task_text(op, e.what())));
    }
  });
}

}  // namespace orlix::doors
