#pragma once
// Emptying the asset trash: the only place where the program deletes a user's exported files.
// An asset is in the trash while it is linked to `system:trash`; emptying removes each trashed
// asset's folder below its project's `OrlixLinkData`, its preview, and then its row.
//
// `meta_dir_rel` and `preview_path` come from exported files and the library, so neither is
// trusted to name one asset's files: a folder is removed only when it lies strictly below the
// project's `OrlixLinkData`, is reached from the project folder one component at a time without
// following a link, and no asset outside this deletion uses it; it is removed relative to the
// descriptor of the folder that holds it, never by its path. A refused folder keeps the item's
// files and its row in the trash. A preview is deleted only when it is a regular file inside
// that `OrlixLinkData`; any other preview is left where it is, with a line, and the item goes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orlix::db {
class Connection;
}

namespace orlix::organize {

// One trashed asset as the removal works on it.
struct TrashItem {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string project_path;  // the project's `.uproject`
  std::string name;
  std::optional<std::string> preview_path;
  std::optional<std::string> meta_dir_rel;
};

// Which command removes: the folder lines differ.
enum class TrashRun { EmptyTrash, SelectedAssets };

// How folders are removed; tests replace it to make one removal fail.
struct TrashFileOps {
  // Removes the entry `name` of the open folder `parent` with everything in it (a link inside
  // is removed, never followed); `shown` is its path for the lines. Answers the operating
  // system's text on failure.
  std::function<std::expected<void, std::string>(int parent, const std::string& name,
                                                 const std::filesystem::path& shown)>
      remove_folder;
  static TrashFileOps standard();
};

// Every trashed asset, in the database's order. Error: the database's text.
std::expected<std::vector<TrashItem>, std::string> read_trash(db::Connection& conn);
// The given ids that are trashed, each once. Error: the database's text.
std::expected<std::vector<TrashItem>, std::string> read_trash(db::Connection& conn,
                                                              const std::vector<std::int64_t>& ids);

// Removes the items' files and then, in one BEGIN IMMEDIATE and statements of at most 500 ids,
// the rows of those that are still trashed. An item whose project folder is missing, whose
// folder is refused or cannot be removed, keeps its row; an item taken out of the trash
// meanwhile keeps its files and row. Answers the rows deleted when no item was kept; otherwise
// "{kept} of {items} items could not be deleted and stay in the trash: {n} whose files could not
// be removed, {m} whose project is unreachable ({deleted} deleted)" (each part only when not 0),
// after the rows of the others are deleted. Errors: "Failed to start
// transaction: {}", "Failed to delete from DB: {}", "Failed to commit transaction: {}" (files
// removed before stay removed; the rows stay for the next run).
std::expected<std::int64_t, std::string> purge_trash_items(db::Connection& conn, const std::vector<TrashItem>& items,
                                                           TrashRun run, const TrashFileOps& ops);

// The bodies of the two commands on a borrowed connection: the lines, the read, the purge.
std::expected<std::int64_t, std::string> empty_trash_on(db::Connection& conn, const TrashFileOps& ops);
std::expected<std::int64_t, std::string> delete_assets_from_trash_on(db::Connection& conn,
                                                                     const std::vector<std::int64_t>& ids,
                                                                     const TrashFileOps& ops);

// The focused-project watcher's pause switch, handed in by start-up (the watcher lies above
// this area). Each answers the lock's text when it cannot switch. `changed` tells the page
// what the silenced watcher would have told it: that the library's exported files and assets
// changed; `empty_trash` calls it after an emptying that deleted assets. None: nothing told.
struct TrashWatcherSwitch {
  std::function<std::expected<void, std::string>()> pause;
  std::function<std::expected<void, std::string>()> resume;
  std::function<void()> changed = nullptr;
};

// `empty_trash` around its body: prints the opening line, pauses the watcher, waits 50 ms, runs
// the body and resumes the watcher whatever the body did (an error or an exception included).
// One run at a time in the process, so that one run never resumes the watcher while another
// still deletes.
std::expected<std::int64_t, std::string> with_watcher_paused(
    const TrashWatcherSwitch& watcher, const std::function<std::expected<std::int64_t, std::string>()>& body);

}  // namespace orlix::organize
