/*
 * Deletes trashed assets for good: first their folders and preview files on disk, then their
 * database rows. A run reads the trash into a list of items, and one Purge object takes that list
 * through three steps in order: noting folders that other assets still use, removing files item by
 * item, and deleting the rows of the items whose file step succeeded. Files go before rows, so an
 * item that fails keeps its row and can be tried again. The trash link is checked again before the
 * files go and once more inside the row deletion, because an asset may be restored in between. A
 * separate wrapper runs such work one at a time with the watcher paused.
 */
#include "organize/trash.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <unordered_set>

#include "db/connection.hpp"
#include "db/row_reader.hpp"
#include "db/sql.hpp"
#include "db/system_ids.hpp"
#include "db/transaction.hpp"
#include "platform/dir_fd.hpp"
#include "registry/project_files.hpp"
#include "registry/registration.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::organize {

namespace fs = std::filesystem;

namespace {

// Batch size for both reading and deleting by id, so the SQL text and its parameters stay bounded:
// 1201 ids make statements of 500, 500 and 201.
constexpr std::size_t kIdsPerStatement = 500;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD
// The column order is what read_items reads by index. The text ends inside its WHERE clause, so a
// caller can append a further "AND" condition. The inner join on projects leaves out an asset that
// has no project row.
constexpr std::string_view kTrashSelect =
    "SELECT a.id, a.project_id, p.path, a.name, a.preview_path, a.meta_dir_rel FROM assets a "
    "JOIN projects p ON a.project_id = p.id JOIN asset_collections ac ON a.id = ac.asset_id "
    "WHERE ac.collection_id = " ORLIX_TRASH_ID_SQL;

// Appends to `out` without clearing it, so the batches of one read collect in a single list. After
// an error `out` may hold the rows read so far; both callers return the error and drop them.
std::expected<void, std::string> read_items(db::Statement& st, std::vector<TrashItem>& out) {
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    db::RowReader r(row);
    TrashItem item{r.int64(0), r.int64(1), r.text(2), r.text(3), r.opt_text(4), r.opt_text(5)};
    // One check after all six reads covers the whole row, so a bad column stops the read before
    // its item is added.
    if (r.error()) return std::unexpected(*r.error());
    out.push_back(std::move(item));
  }
  // The loop ends the same way at the last row and at a failed step. Without this check a failure
  // would pass for a shorter trash.
  if (rows.error()) return std::unexpected(*rows.error());
  return {};
}

// Covers the half-open range from `from` up to but not including `to`: ids 7, 8, 9 with range 1 to
// 3 and separator "," give "8,9".
std::string id_list(const std::vector<std::int64_t>& ids, std::size_t from, std::size_t to, std::string_view sep) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += sep;
    out += std::to_string(ids[i]);
  }
  return out;
}

// Joins the first `count` parts, which must not exceed the size of the list: a, b, c with count 2
// give "a/b". Both the noting and the lookup of folders in use build their keys here, so they
// compare equal.
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// True when `inner` is strictly below `outer` (both real, absolute paths).
bool strictly_below(const fs::path& inner, const fs::path& outer) {
  // Compares whole components, not characters: "/p/ab" is not below "/p/a", though the text starts
  // alike. Equal paths run out together and give false.
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return i != inner.end();
}

// Serves one run: the set of folders in use is filled at the start and describes only the list
// passed then. It keeps references to the connection and the file operations, so both must outlive
// it.
class Purge {
 public:
  Purge(db::Connection& conn, TrashRun run, const TrashFileOps& ops) : conn_(conn), run_(run), ops_(ops) {}

  std::expected<std::int64_t, std::string> operator()(const std::vector<TrashItem>& items) {
    std::string names;
    for (const auto& item : items) names += (names.empty() ? "" : ", ") + item.name;
    log::out("[Trash] Items: {}", names);
    // Must come before any removal, since remove_files reads an absent entry as a folder nobody
    // else uses. An error here ends the run with nothing deleted.
    ORLIX_TRY(note_folders_in_use(items));

    // Only items with outcome Removed lose their row. A restored item is neither deleted nor
    // counted as a failure.
    std::vector<std::int64_t> deletable;
    std::size_t unreachable = 0, unremovable = 0;
    for (const auto& item : items) {
      switch (remove_files(item)) {
        case Outcome::Removed: deletable.push_back(item.id); break;
        case Outcome::Unreachable: ++unreachable; break;
        case Outcome::Kept: ++unremovable; break;
        case Outcome::Restored: break;
      }
    }
    std::int64_t deleted = 0;
    if (!deletable.empty()) {
      // The files are already gone here. If this fails, the rows stay in the trash, and a later
      // run that finds a folder missing normally counts the item as removed and deletes its row
      // then.
      deleted = ORLIX_TRY(delete_rows(deletable));
      log::out("[Trash] ✅ Deleted {} assets from DB", deleted);
    }
    const std::size_t failed = unreachable + unremovable;
    if (failed == 0) return deleted;
    log::out("[Trash] ⚠️ {} assets could not be deleted from filesystem (kept in DB)", failed);
    // Said to the user, never passed over as done: the items stay in the trash.
    std::string why;
    if (unremovable > 0) why = fmt::format("{} whose files could not be removed", unremovable);
    if (unreachable > 0) why += fmt::format("{}{} whose project is unreachable", why.empty() ? "" : ", ", unreachable);
    // An error does not mean nothing happened: the deletions counted here are committed. With 5
    // items, 3 deleted, 1 kept and 1 unreachable, the text starts "2 of 5 items could not be
    // deleted" and ends "(3 deleted)".
    return std::unexpected(fmt::format("{} of {} items could not be deleted and stay in the trash: {} ({} deleted)",
                                       failed, items.size(), why, deleted));
  }

 private:
  enum class Outcome { Removed, Kept, Unreachable, Restored };

  // Every folder (and each folder above it) that an asset outside this deletion keeps its
  // files in, per project: such a folder is never removed.
  std::expected<void, std::string> note_folders_in_use(const std::vector<TrashItem>& items) {
    // Items of this run do not protect their own folders. Two of them may share one: the first
    // removes it, and the second then finds it missing.
    std::unordered_set<std::int64_t> leaving;
    std::set<std::int64_t> projects;
    for (const auto& item : items) {
      leaving.insert(item.id);
      projects.insert(item.project_id);
    }
    for (const std::int64_t project : projects) {
      auto& used = in_use_[project];
      db::Statement st = ORLIX_TRY(db::sql::prepare_bound(
          conn_, "SELECT id, meta_dir_rel FROM assets WHERE project_id = ? AND meta_dir_rel IS NOT NULL", project));
      db::sql::Rows rows(st);
      for (const db::Statement& row : rows) {
        // A row whose stored path is not text names no folder to protect, nor does one that
        // link_data_components rejects below; remove_files refuses such rejected paths too.
        if (leaving.contains(row.column_int64(0)) || row.column_type(1) != db::ColumnType::Text) continue;
        auto parts = registry::link_data_components(row.column_text(1));
        if (!parts) continue;
        // Adds each ancestor as well, since removing a parent would take the asset's folder with
        // it. Parts a, b, c add "a/b" and "a/b/c"; the first part alone is not added.
        for (std::size_t n = 2; n <= parts->size(); ++n) used.insert(joined(*parts, n));
      }
      if (rows.error()) return std::unexpected(*rows.error());
    }
    return {};
  }

  // Asked just before an item's files are removed, because the list was read earlier and removing
  // the items before it takes time.
  bool still_trashed(std::int64_t id) {
    auto st = db::sql::prepare_bound(
        conn_, "SELECT 1 FROM asset_collections WHERE asset_id = ? AND collection_id = " ORLIX_TRASH_ID_SQL, id);
    if (!st) return false;
    auto row = st->step();
    return row && *row;  // a failed read keeps the files
  }

  void refuse(const TrashItem& item, const std::string& where, const std::string& reason) {
    log::err("[Trash] ⚠️ Refused to remove files of {} ({}): {}, kept in trash", item.name, where, reason);
  }

  // An entry to remove, held by the descriptor of its folder.
  struct Held {
    // Holding the open parent folder means the removal acts on the folder that was checked, even
    // if a path above it is renamed or replaced meanwhile. `name` is a single component inside it;
    // `shown` is the full path for messages.
    platform::DirFd parent;
    std::string name;
    fs::path shown;
  };

  // The components of a preview's path below the project's `OrlixLinkData`, judged by its text;
  // none when it lies elsewhere.
  static std::optional<std::vector<std::string>> preview_components(const fs::path& preview,
                                                                    const fs::path& project_folder) {
    // Normalising works on the text alone and resolves ".." first, so a preview spelt
    // "OrlixLinkData/a/../../x.png" is judged as "x.png" beside that folder and gets no
    // components.
    const fs::path link = registry::link_data_folder(project_folder).lexically_normal();
    const fs::path normal = preview.lexically_normal();
    if (!preview.is_absolute() || !strictly_below(normal, link)) return std::nullopt;
    std::vector<std::string> parts{std::string(registry::kLinkDataFolderName)};
    for (const auto& part : normal.lexically_relative(link)) {
      // A path ending in a slash leaves an empty or "." component, which names no file, so the
      // preview is turned down.
      if (part == ".." || part == "." || part.empty()) return std::nullopt;
      parts.push_back(part.string());
    }
    return parts;
  }

  // Makes every check before the first removal: project, asset folder, preview, then trash
  // membership. An early return up to that point leaves the disk untouched.
  Outcome remove_files(const TrashItem& item) {
    std::error_code ec;
    const fs::path project_folder(registry::project_folder_of(item.project_path).value_or(item.project_path));
    // Deleting the row of an unreachable project would lose nothing on disk: its files stay
    // and the next index brings the asset back, outside the trash.
    if (!project_folder.is_absolute() || !fs::is_directory(project_folder, ec)) {
      refuse(item, project_folder.string(), "project folder not found");
      return Outcome::Unreachable;
    }
    // Everything below the project folder is reached from this descriptor, one component at a
    // time without following links, and removed relative to the folder that holds it.
    auto project = platform::open_dir(project_folder);
    if (!project) {
      refuse(item, project_folder.string(), project.error().message());
      return Outcome::Unreachable;
    }

    // Staying empty is not a failure. With no stored folder, or one that is already gone, the item
    // can still end as Removed and lose its row.
    std::optional<Held> folder;  // the asset folder to remove, when it exists
    if (!item.meta_dir_rel) {
      log::err("[Trash] ⚠️ Missing meta_dir_rel for asset {} ({}), skipping FS delete", item.id, item.name);
    } else if (item.meta_dir_rel->empty()) {
      log::err("[Trash] ⚠️ Empty meta_dir_rel for asset {} ({}), skipping FS delete", item.id, item.name);
    } else {
      const std::string shown = (project_folder / *item.meta_dir_rel).string();
      auto parts = registry::link_data_components(*item.meta_dir_rel);
      if (!parts) {
        refuse(item, shown, "not a folder inside OrlixLinkData");
        return Outcome::Kept;
      }
      const fs::path path = project_folder / joined(*parts, parts->size());
      // Opens all components but the last, which is only looked at by kind. A link in that last
      // place is thus seen as a link and refused, not followed.
      auto parent = platform::open_dirs_at(project->get(), std::span(*parts).first(parts->size() - 1));
      const auto kind = parent ? platform::entry_kind_at(parent->get(), parts->back()) : platform::EntryKind::Missing;
      // Missing covers two cases: the parent opened but lacks the name, or a folder on the way
      // does not exist. Any other failure to open says nothing about the folder's absence and
      // keeps the item.
      if (parent ? kind == platform::EntryKind::Missing : parent.error() == std::errc::no_such_file_or_directory) {
        // A name stored by an older build with its bytes that were no UTF-8 replaced cannot be
        // found by its text: the folder may well be there, so nothing counts as removed.
        if (item.meta_dir_rel->find(kReplacementCharacter) != std::string::npos) {
          refuse(item, path.string(), "the stored folder name lost bytes that were not UTF-8");
          return Outcome::Kept;
        }
        log::out("[Trash] ℹ️ Asset dir does not exist (already deleted?): {} ({})", item.name, path.string());
      } else if (!parent) {
        // Either error can mean that a link or a plain file stands where a folder was expected on
        // the way.
        const bool link_on_way = parent.error() == std::errc::too_many_symbolic_link_levels ||
                                 parent.error() == std::errc::not_a_directory;
        refuse(item, path.string(), link_on_way ? "outside OrlixLinkData" : parent.error().message());
        return Outcome::Kept;
      } else if (kind == platform::EntryKind::Link) {
        refuse(item, path.string(), "a symbolic link");
        return Outcome::Kept;
      } else if (kind != platform::EntryKind::Folder) {
        refuse(item, path.string(), "not a folder");
        return Outcome::Kept;
      } else if (in_use_[item.project_id].contains(joined(*parts, parts->size()))) {
        refuse(item, path.string(), "the folder holds files of assets that stay");
        return Outcome::Kept;
      } else {
        folder = Held{std::move(*parent), parts->back(), path};
      }
    }

    // The preview is found before anything is removed. One that is no file inside
    // `OrlixLinkData` is never deleted, but it keeps neither the asset's folder nor its row.
    std::optional<Held> preview;
    std::optional<std::string> preview_left;
    if (item.preview_path && !item.preview_path->empty()) {
      const fs::path path(*item.preview_path);
      auto parts = preview_components(path, project_folder);
      // Starts as an error, so a preview outside the project's link folder keeps kind Missing and
      // can never reach the deletion branch.
      std::expected<platform::DirFd, std::error_code> parent = std::unexpected(
          std::make_error_code(std::errc::not_a_directory));
      if (parts) parent = platform::open_dirs_at(project->get(), std::span(*parts).first(parts->size() - 1));
      const auto kind = parent ? platform::entry_kind_at(parent->get(), parts->back()) : platform::EntryKind::Missing;
      // With components, absence is judged through the descriptors as for the asset folder.
      // Without them the path itself is asked, and symlink_status does not follow a final link, so
      // a dangling link counts as present.
      const bool gone = parts ? (parent ? kind == platform::EntryKind::Missing
                                        : parent.error() == std::errc::no_such_file_or_directory)
                              : fs::symlink_status(path, ec).type() == fs::file_type::not_found;
      if (kind == platform::EntryKind::File)
        preview = Held{std::move(*parent), parts->back(), path};
      else if (!gone)
        preview_left = path.string();
    }

    // Taken out of the trash since it was read: its files and row stay.
    if (!still_trashed(item.id)) {
      log::out("[Trash] ℹ️ Asset {} ({}) left the trash, kept", item.id, item.name);
      return Outcome::Restored;
    }

    // Changes only the wording of the log lines; both kinds of run remove files alike.
    const bool selected = run_ == TrashRun::SelectedAssets;
    if (folder) {
      if (auto removed = ops_.remove_folder(folder->parent.get(), folder->name, folder->shown); !removed) {
        if (selected)
          log::err("[Trash] ⚠️ Failed to remove asset dir {} ({}): {}", item.name, folder->shown.string(),
                   removed.error());
        else
          log::err("[Trash] ⚠️ Failed to remove dir {} ({}): {}", item.name, folder->shown.string(),
                   removed.error());
        // Returns before the preview is touched, so an item whose folder could not be removed
        // keeps its preview too.
        return Outcome::Kept;
      }
      if (selected)
        log::out("[Trash] 🔥 Deleted asset dir: {} ({})", item.name, folder->shown.string());
      else
        log::out("[Trash] 🔥 Deleted FS: {} ({})", item.name, folder->shown.string());
    }
    // Asked again because the preview may have lain inside the folder just removed; then there is
    // nothing left to do.
    if (preview && platform::entry_kind_at(preview->parent.get(), preview->name) == platform::EntryKind::File) {
      // A preview already gone counts as done. Any other failure is only logged, and the item
      // still ends as Removed.
      if (::unlinkat(preview->parent.get(), preview->name.c_str(), 0) != 0 && errno != ENOENT)
        log::err("[Trash] ⚠️ Failed to remove preview for {} ({}): {}", item.name, preview->shown.string(),
                 std::error_code(errno, std::generic_category()).message());
      else
        log::out("[Trash] 🔥 Deleted preview for {}: {}", item.name, preview->shown.string());
    }
    // One spelt through another path to the project may have gone with the folder.
    if (preview_left && fs::symlink_status(*preview_left, ec).type() != fs::file_type::not_found)
      log::err("[Trash] ⚠️ Preview of {} is no file inside OrlixLinkData, left in place: {}", item.name,
               *preview_left);
    return Outcome::Removed;
  }

  // Deletes the rows that are still trashed; an asset restored meanwhile keeps its row.
  std::expected<std::int64_t, std::string> delete_rows(const std::vector<std::int64_t>& ids) {
    // An immediate transaction takes the write lock at the start, so no other connection can
    // restore an asset between the check and the deletion or between batches. All batches commit
    // together.
    auto tx = ORLIX_TRY_WITH(db::Transaction::begin(conn_, db::Transaction::Kind::Immediate),
                             "Failed to start transaction: {}");
    std::int64_t deleted = 0;
    for (std::size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
      const std::size_t to = std::min(ids.size(), from + kIdsPerStatement);
      // The ids are integers read from the library, written as decimal numbers.
      const std::string sql =
          "DELETE FROM assets WHERE id IN (" + id_list(ids, from, to, ",") +
          ") AND id IN (SELECT asset_id FROM asset_collections WHERE collection_id = " ORLIX_TRASH_ID_SQL ")";
      auto r = conn_.exec(sql);
      if (!r) return std::unexpected("Failed to delete from DB: " + r.error());
      // Added after each batch, since the count covers the latest statement only. The total can be
      // lower than the number of ids when some assets were restored.
      deleted += conn_.changes();
    }
    ORLIX_TRY_WITH(tx.commit(), "Failed to commit transaction: {}");
    return deleted;
  }

  db::Connection& conn_;
  TrashRun run_;
  const TrashFileOps& ops_;
  // Keyed by project id, because the stored paths are relative to their project folder and the
  // same path may occur in two projects.
  std::map<std::int64_t, std::unordered_set<std::string>> in_use_;
};

}  // namespace

TrashFileOps TrashFileOps::standard() {
  // Removes by parent descriptor and name; the display path is ignored here. Only the error's
  // message is passed on.
  return TrashFileOps{[](int parent, const std::string& name, const fs::path&) -> std::expected<void, std::string> {
    if (auto removed = platform::remove_tree_at(parent, name); !removed)
      return std::unexpected(removed.error().message());
    return {};
  }};
}

std::expected<std::vector<TrashItem>, std::string> read_trash(db::Connection& conn) {
  db::Statement st = ORLIX_TRY(conn.prepare(kTrashSelect));
  std::vector<TrashItem> items;
  ORLIX_TRY(read_items(st, items));
  return items;
}

// Ids that are not in the trash are simply absent from the result. Batches follow the given order,
// but rows within one batch come in whatever order SQLite returns them. An empty list runs no
// statement.
std::expected<std::vector<TrashItem>, std::string> read_trash(db::Connection& conn,
                                                              const std::vector<std::int64_t>& ids) {
  // Each id once, in the order given, and statements small enough for any number of ids.
  std::vector<std::int64_t> unique;
  std::unordered_set<std::int64_t> seen;
  for (const std::int64_t id : ids)
    if (seen.insert(id).second) unique.push_back(id);
  std::vector<TrashItem> items;
  for (std::size_t from = 0; from < unique.size(); from += kIdsPerStatement) {
    const std::size_t to = std::min(unique.size(), from + kIdsPerStatement);
    std::string marks;
    for (std::size_t i = from; i < to; ++i) marks += i > from ? ", ?" : "?";
    db::Statement st = ORLIX_TRY(conn.prepare(fmt::format("{} AND a.id IN ({})", kTrashSelect, marks)));
    // Parameters count from 1 and start over in each batch: the id at position 500 is parameter 1
    // of the second statement.
    for (std::size_t i = from; i < to; ++i) st.bind(static_cast<int>(i - from + 1), unique[i]);
    ORLIX_TRY(read_items(st, items));
  }
  return items;
}

std::expected<std::int64_t, std::string> purge_trash_items(db::Connection& conn, const std::vector<TrashItem>& items,
                                                           TrashRun run, const TrashFileOps& ops) {
  // A new object for each call, so folders noted in one run never carry over to the next.
  return Purge(conn, run, ops)(items);
}

std::expected<std::int64_t, std::string> empty_trash_on(db::Connection& conn, const TrashFileOps& ops) {
  const auto items = ORLIX_TRY(read_trash(conn));
  log::out("[Trash] Found {} items to delete permanently.", items.size());
  if (items.empty()) {
    log::out("[Trash] 🗑️ Trash is already empty");
    return 0;
  }
  return purge_trash_items(conn, items, TrashRun::EmptyTrash, ops);
}

std::expected<std::int64_t, std::string> delete_assets_from_trash_on(db::Connection& conn,
                                                                     const std::vector<std::int64_t>& ids,
                                                                     const TrashFileOps& ops) {
  // Without ids nothing is read or deleted and the answer is 0, unlike empty_trash_on, which takes
  // the whole trash.
  if (ids.empty()) {
    log::out("[Trash] 🗑️ No asset IDs provided");
    return 0;
  }
  const auto items = ORLIX_TRY(read_trash(conn, ids));
  log::out("[Trash] Found {} items to delete permanently.", items.size());
  if (items.empty()) {
    log::out("[Trash] 🗑️ No matching items found in trash");
    return 0;
  }
  return purge_trash_items(conn, items, TrashRun::SelectedAssets, ops);
}

std::expected<std::int64_t, std::string> with_watcher_paused(
    const TrashWatcherSwitch& watcher, const std::function<std::expected<std::int64_t, std::string>()>& body) {
  // Held for a whole emptying, the watcher's pause included: one at a time.
  static std::mutex one_run;
  log::out("[Trash] 🗑️ Emptying trash...");
  // The mutex is not recursive, so `body` must not call this function again. It is taken before
  // the pause and released after the resume, so one run cannot switch the watcher back on while
  // another is deleting.
  std::lock_guard lock(one_run);
  // If pausing fails, `body` never runs and nothing is deleted.
  ORLIX_TRY(watcher.pause());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::expected<std::int64_t, std::string> result;
  try {
    // An error returned by `body` is kept in `result` and does not skip the resume below; only an
    // exception takes the other path.
    result = body();
  } catch (...) {
    (void)watcher.resume();
    // The watcher is resumed first, so an exception does not leave it paused. The outcome of that
    // resume is dropped in favour of the exception.
    throw;
  }
  ORLIX_TRY(watcher.resume());
  return result;
}

}  // namespace orlix::organize
