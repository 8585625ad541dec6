#include "organize/trash.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include "db/connection.hpp"
#include "db/row_reader.hpp"
#include "db/sql.hpp"
#include "db/system_ids.hpp"
#include "db/transaction.hpp"
#include "registry/registration.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::organize {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIdsPerStatement = 500;
constexpr std::string_view kTrashSelect =
    "SELECT a.id, a.project_id, p.path, a.name, a.preview_path, a.meta_dir_rel FROM assets a "
    "JOIN projects p ON a.project_id = p.id JOIN asset_collections ac ON a.id = ac.asset_id "
    "WHERE ac.collection_id = " ORLIX_TRASH_ID_SQL;

std::expected<void, std::string> read_items(db::Statement& st, std::vector<TrashItem>& out) {
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    db::RowReader r(row);
    TrashItem item{r.int64(0), r.int64(1), r.text(2), r.text(3), r.opt_text(4), r.opt_text(5)};
    if (r.error()) return std::unexpected(*r.error());
    out.push_back(std::move(item));
  }
  if (rows.error()) return std::unexpected(*rows.error());
  return {};
}

std::string id_list(const std::vector<std::int64_t>& ids, std::size_t from, std::size_t to, std::string_view sep) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += sep;
    out += std::to_string(ids[i]);
  }
  return out;
}

// The components of a stored folder text ("OrlixLinkData/Props/Chair"), when it names a folder
// strictly below `OrlixLinkData`; none for anything else: absolute, with a drive, "..", ".",
// or the link-data folder itself.
std::optional<std::vector<std::string>> link_data_components(const std::string& rel) {
  if (rel.empty() || rel.front() == '/' || rel.front() == '\\') return std::nullopt;
  if (rel.size() >= 2 && rel[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || rel[i] == '/' || rel[i] == '\\') {
      if (part == "." || part == "..") return std::nullopt;
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else if (rel[i] == '\0') {
      return std::nullopt;
    } else {
      part += rel[i];
    }
  }
  if (parts.size() < 2 || parts.front() != registry::kLinkDataFolderName) return std::nullopt;
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// True when `inner` is strictly below `outer` (both real, absolute paths).
bool strictly_below(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return i != inner.end();
}

class Purge {
 public:
  Purge(db::Connection& conn, TrashRun run, const TrashFileOps& ops) : conn_(conn), run_(run), ops_(ops) {}

  std::expected<std::int64_t, std::string> operator()(const std::vector<TrashItem>& items) {
    std::string names;
    for (const auto& item : items) names += (names.empty() ? "" : ", ") + item.name;
    log::out("[Trash] Items: {}", names);
    ORLIX_TRY(note_folders_in_use(items));

    std::vector<std::int64_t> deletable;
    std::size_t failed = 0;
    for (const auto& item : items) {
      switch (remove_files(item)) {
        case Outcome::Removed: deletable.push_back(item.id); break;
        case Outcome::Kept: ++failed; break;
        case Outcome::Restored: break;
      }
    }
    std::int64_t deleted = 0;
    if (!deletable.empty()) {
      deleted = ORLIX_TRY(delete_rows(deletable));
      log::out("[Trash] ✅ Deleted {} assets from DB", deleted);
    }
    if (failed > 0) log::out("[Trash] ⚠️ {} assets could not be deleted from filesystem (kept in DB)", failed);
    return deleted;
  }

 private:
  enum class Outcome { Removed, Kept, Restored };

  // Every folder (and each folder above it) that an asset outside this deletion keeps its
  // files in, per project: such a folder is never removed.
  std::expected<void, std::string> note_folders_in_use(const std::vector<TrashItem>& items) {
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
        if (leaving.contains(row.column_int64(0)) || row.column_type(1) != db::ColumnType::Text) continue;
        auto parts = link_data_components(row.column_text(1));
        if (!parts) continue;
        for (std::size_t n = 2; n <= parts->size(); ++n) used.insert(joined(*parts, n));
      }
      if (rows.error()) return std::unexpected(*rows.error());
    }
    return {};
  }

  bool still_trashed(std::int64_t id) {
    auto st = db::sql::prepare_bound(
        conn_, "SELECT 1 FROM asset_collections WHERE asset_id = ? AND collection_id = " ORLIX_TRASH_ID_SQL, id);
    if (!st) return false;
    auto row = st->step();
    return row && *row;  // a failed read keeps the files
  }

  // The real path of the project's `OrlixLinkData`, once per project; none when it has none.
  std::optional<fs::path> real_link_folder(const fs::path& project_folder) {
    auto [it, fresh] = link_folders_.try_emplace(project_folder.string());
    if (fresh) {
      std::error_code ec;
      fs::path real = fs::canonical(registry::link_data_folder(project_folder), ec);
      if (!ec && fs::is_directory(real, ec)) it->second = std::move(real);
    }
    return it->second;
  }

  void refuse(const TrashItem& item, const std::string& where, const std::string& reason) {
    log::err("[Trash] ⚠️ Refused to remove files of {} ({}): {}, kept in trash", item.name, where, reason);
  }

  Outcome remove_files(const TrashItem& item) {
    std::error_code ec;
    const fs::path project_folder(registry::project_folder_of(item.project_path).value_or(item.project_path));
    // Deleting the row of an unreachable project would lose nothing on disk: its files stay
    // and the next index brings the asset back, outside the trash.
    if (!project_folder.is_absolute() || !fs::is_directory(project_folder, ec)) {
      refuse(item, project_folder.string(), "project folder not found");
      return Outcome::Kept;
    }

    std::optional<fs::path> folder;  // the asset folder to remove, when it exists
    if (!item.meta_dir_rel) {
      log::err("[Trash] ⚠️ Missing meta_dir_rel for asset {} ({}), skipping FS delete", item.id, item.name);
    } else if (item.meta_dir_rel->empty()) {
      log::err("[Trash] ⚠️ Empty meta_dir_rel for asset {} ({}), skipping FS delete", item.id, item.name);
    } else {
      const std::string shown = (project_folder / *item.meta_dir_rel).string();
      auto parts = link_data_components(*item.meta_dir_rel);
      if (!parts) {
        refuse(item, shown, "not a folder inside OrlixLinkData");
        return Outcome::Kept;
      }
      const fs::path path = project_folder / joined(*parts, parts->size());
      const auto status = fs::symlink_status(path, ec);
      if (status.type() == fs::file_type::not_found) {
        log::out("[Trash] ℹ️ Asset dir does not exist (already deleted?): {} ({})", item.name, path.string());
      } else if (ec) {
        refuse(item, path.string(), ec.message());
        return Outcome::Kept;
      } else if (status.type() == fs::file_type::symlink) {
        refuse(item, path.string(), "a symbolic link");
        return Outcome::Kept;
      } else if (status.type() != fs::file_type::directory) {
        refuse(item, path.string(), "not a folder");
        return Outcome::Kept;
      } else {
        const auto link = real_link_folder(project_folder);
        const fs::path real = fs::canonical(path, ec);
        if (!link || ec || !strictly_below(real, *link)) {
          refuse(item, path.string(), "outside OrlixLinkData");
          return Outcome::Kept;
        }
        if (in_use_[item.project_id].contains(joined(*parts, parts->size()))) {
          refuse(item, path.string(), "the folder holds files of assets that stay");
          return Outcome::Kept;
        }
        folder = path;
      }
    }

    // The preview is checked before anything is removed, so that a refusal leaves every file.
    std::optional<fs::path> preview;
    if (item.preview_path && !item.preview_path->empty()) {
      const fs::path path(*item.preview_path);
      const auto status = fs::symlink_status(path, ec);
      if (status.type() != fs::file_type::not_found) {
        const auto link = real_link_folder(project_folder);
        const fs::path real = fs::canonical(path, ec);
        if (status.type() != fs::file_type::regular || !link || ec || !strictly_below(real, *link)) {
          refuse(item, path.string(), "the preview is not a file inside OrlixLinkData");
          return Outcome::Kept;
        }
        preview = path;
      }
    }

    // Taken out of the trash since it was read: its files and row stay.
    if (!still_trashed(item.id)) {
      log::out("[Trash] ℹ️ Asset {} ({}) left the trash, kept", item.id, item.name);
      return Outcome::Restored;
    }

    const bool selected = run_ == TrashRun::SelectedAssets;
    if (folder) {
      if (auto removed = ops_.remove_folder(*folder); !removed) {
        if (selected)
          log::err("[Trash] ⚠️ Failed to remove asset dir {} ({}): {}", item.name, folder->string(), removed.error());
        else
          log::err("[Trash] ⚠️ Failed to remove dir {} ({}): {}", item.name, folder->string(), removed.error());
        return Outcome::Kept;
      }
      if (selected)
        log::out("[Trash] 🔥 Deleted asset dir: {} ({})", item.name, folder->string());
      else
        log::out("[Trash] 🔥 Deleted FS: {} ({})", item.name, folder->string());
    }
    if (preview && fs::symlink_status(*preview, ec).type() != fs::file_type::not_found) {
      if (fs::remove(*preview, ec); ec)
        log::err("[Trash] ⚠️ Failed to remove preview for {} ({}): {}", item.name, preview->string(), ec.message());
      else
        log::out("[Trash] 🔥 Deleted preview for {}: {}", item.name, preview->string());
    }
    return Outcome::Removed;
  }

  // Deletes the rows that are still trashed; an asset restored meanwhile keeps its row.
  std::expected<std::int64_t, std::string> delete_rows(const std::vector<std::int64_t>& ids) {
    auto tx = ORLIX_TRY_WITH(db::Transaction::begin(conn_, db::Transaction::Kind::Immediate),
                             "Failed to start transaction: {}");
    std::int64_t deleted = 0;
    for (std::size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
      const std::size_t to = std::min(ids.size(), from + kIdsPerStatement);
      // The ids are integers read from the library, written as decimal numbers.
      const std::string sql = "DELETE FROM assets WHERE id IN (" + id_list(ids, from, to, ",") +
                              ") AND id IN (SELECT asset_id FROM asset_collections WHERE collection_id = "
                              ORLIX_TRASH_ID_SQL ")";
      auto r = conn_.exec(sql);
      if (!r) return std::unexpected("Failed to delete from DB: " + r.error());
      deleted += conn_.changes();
    }
    ORLIX_TRY_WITH(tx.commit(), "Failed to commit transaction: {}");
    return deleted;
  }

  db::Connection& conn_;
  TrashRun run_;
  const TrashFileOps& ops_;
  std::map<std::int64_t, std::unordered_set<std::string>> in_use_;
  std::map<std::string, std::optional<fs::path>> link_folders_;
};

}  // namespace

TrashFileOps TrashFileOps::standard() {
  return TrashFileOps{[](const fs::path& folder) -> std::expected<void, std::string> {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
  }};
}

std::expected<std::vector<TrashItem>, std::string> read_trash(db::Connection& conn) {
  db::Statement st = ORLIX_TRY(conn.prepare(kTrashSelect));
  std::vector<TrashItem> items;
  ORLIX_TRY(read_items(st, items));
  return items;
}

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
    db::Statement st = ORLIX_TRY(conn.prepare(std::string(kTrashSelect) + " AND a.id IN (" + marks + ")"));
    for (std::size_t i = from; i < to; ++i) st.bind(static_cast<int>(i - from + 1), unique[i]);
    ORLIX_TRY(read_items(st, items));
  }
  return items;
}

std::expected<std::int64_t, std::string> purge_trash_items(db::Connection& conn, const std::vector<TrashItem>& items,
                                                           TrashRun run, const TrashFileOps& ops) {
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
  static std::mutex one_run;
  log::out("[Trash] 🗑️ Emptying trash...");
  std::lock_guard lock(one_run);
  ORLIX_TRY(watcher.pause());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::expected<std::int64_t, std::string> result;
  try {
    result = body();
  } catch (...) {
    (void)watcher.resume();
    throw;
  }
  ORLIX_TRY(watcher.resume());
  return result;
}

}  // namespace orlix::organize
