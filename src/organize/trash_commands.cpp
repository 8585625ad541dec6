#include "organize/trash_commands.hpp"

#include <fmt/ranges.h>

#include "organize/trash.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::organize {

namespace {

std::expected<std::int64_t, std::string> empty_trash(shell::Call& call) {
  const auto watcher = call.shell.state<TrashWatcherSwitch>();
  auto deleted = with_watcher_paused(*watcher, [&call] {
    return shell::with_connection(
        call, [](db::Connection& conn) { return empty_trash_on(conn, TrashFileOps::standard()); },
        shell::PoolError::ShortPrefixed);
  });
  // The watcher heard nothing of the removals: the page learns of them once, after the resume.
  if (deleted && *deleted > 0 && watcher->changed) watcher->changed();
  return deleted;
}

std::expected<std::int64_t, std::string> delete_assets_from_trash(shell::Call& call,
                                                                  std::vector<std::int64_t> asset_ids) {
  log::out("[Trash] 🗑️ Deleting selected assets from trash: [{}]", fmt::join(asset_ids, ", "));
  return shell::with_connection(
      call,
      [&](db::Connection& conn) { return delete_assets_from_trash_on(conn, asset_ids, TrashFileOps::standard()); },
      shell::PoolError::ShortPrefixed);
}

}  // namespace

const shell::CommandTable& trash_commands() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t("trash");
    // Blocking rows: the watcher is paused and the ids printed before a connection is borrowed.
    t.blocking<&empty_trash>("empty_trash", {}, {.pool_error = shell::PoolError::ShortPrefixed});
    t.blocking<&delete_assets_from_trash>("delete_assets_from_trash",
                                          {{"assetIds", "only those in the trash are deleted"}},
                                          {.pool_error = shell::PoolError::ShortPrefixed});
    return t;
  }();
  return table;
}

}  // namespace orlix::organize
