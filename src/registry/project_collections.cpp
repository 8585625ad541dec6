/*
 * Gives a project its root collection and its lasting id. One function creates the collection
 * once, guided by a flag in the project's row; another looks for the collection itself, creates it
 * when it is gone and keeps its name in step. Both do so only when the project's link data folder
 * has content. Anchoring compares the id in the project file with the stored one, lets the file
 * win, and otherwise writes the stored id into the file or queues that write.
 */
#include "registry/project_collections.hpp"

#include "db/connection.hpp"
#include "db/sql.hpp"
#include "db/system_ids.hpp"
#include "registry/pending_writes.hpp"
#include "registry/project_files.hpp"
#include "registry/project_folder.hpp"
#include "registry/uproject.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

namespace orlix::registry {

namespace sql = db::sql;

namespace {

// The same creation and change time, so a fresh collection reads as never edited. An existing
// collection keeps its name and times.
std::expected<std::int64_t, std::string> insert_root_collection(db::Connection& conn, std::int64_t project_id,
                                                                const std::string& project_name) {
  // The time is bound once as ?4 and used for both columns. The project id serves as the order
  // index, so root collections sort in the order of their project ids. When the row already exists
  // nothing is inserted, yet the call succeeds.
  return sql::execute(conn,
                      "INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, "
                      "updated_at) VALUES (?1, ?2, NULL, ?3, " ORLIX_USER_TYPE_SQL
                      ", 0, ?4, ?4) ON CONFLICT(id) DO NOTHING",
                      project_root_collection_id(project_id), project_name, project_id, clock::unix_millis());
}

}  // namespace

// The id follows from the project alone, 7 giving "project-7". The presence check and the ON
// CONFLICT clause both rely on this, so a changed format would no longer match the collections
// already stored.
std::string project_root_collection_id(std::int64_t project_id) { return fmt::format("project-{}", project_id); }

// Acts once per project. When the flag is set it returns without looking at the collection, so one
// removed later is not brought back here; that is left to `ensure_project_root_collection`. A
// project without content keeps its flag unset, and a later call can still create the collection.
std::expected<void, std::string> ensure_initial_project_collection(db::Connection& conn, std::int64_t project_id,
                                                                   const std::string& project_name,
                                                                   bool link_data_has_content) {
  if (!link_data_has_content) return {};
  bool made = false;
  {
    // An unreadable flag counts as not yet made.
    auto row = sql::first_row(conn, "SELECT COALESCE(initial_collection_created, 0) FROM projects WHERE id = ?",
                              project_id);
    made = row && row->column_type(0) == db::ColumnType::Integer && row->column_int64(0) != 0;
  }
  if (made) return {};

  // The flag first: a failing insert leaves it set only until the caller's rollback.
  if (auto r = sql::execute(conn, "UPDATE projects SET initial_collection_created = 1 WHERE id = ?", project_id); !r)
    return std::unexpected("Failed to set initial_collection_created flag: " + r.error());
  if (auto r = insert_root_collection(conn, project_id, project_name); !r)
    return std::unexpected("Failed to create project collection: " + r.error());
  log::out("[UpsertProject] ✅ Створено проектну колекцію для {} (project-{})", project_name, project_id);
  return {};
}

// Goes by the collection's row and not by the flag, so it also restores a collection that has been
// removed.
std::expected<void, std::string> ensure_project_root_collection(db::Connection& conn, std::int64_t project_id,
                                                                const std::string& project_name) {
  std::string path;
  {
    // The row lives only inside this block and is released before the statements that follow.
    auto row = sql::first_row(conn, "SELECT path FROM projects WHERE id = ?", project_id);
    if (!row) return std::unexpected("Failed to get project path: " + row.error());
    auto text = sql::text_column(*row, 0);
    if (!text) return std::unexpected("Failed to get project path: " + text.error());
    path = std::move(*text);
  }
  auto link_folder = link_data_folder_of(path);
  if (!link_folder) return std::unexpected("Invalid project path: no parent directory");
  // No content is a success that changes nothing: no collection is made, and an existing one is
  // neither renamed nor removed.
  if (!link_data_has_content(*link_folder)) {
    log::out(
        "[Indexer] ⏭️ Пропускаю створення колекції для проекту {} (немає OrlixLinkData)",
        project_name);
    return {};
  }

  const std::string collection_id = project_root_collection_id(project_id);
  bool present = false;
  {
    auto st = conn.prepare("SELECT 1 FROM collections WHERE id = ?");
    if (!st) return std::unexpected("Failed to check collection existence: " + st.error());
    st->bind(1, collection_id);
    auto row = st->step();
    if (!row) return std::unexpected("Failed to check collection existence: " + row.error());
    present = *row;
  }
  // The `name != ?` condition leaves a row with the right name unwritten. `updated_at` is not set,
  // so the rename does not make the collection look edited.
  if (present) {
    // The project's name wins over a rename by the user; a failure here changes nothing.
    (void)sql::execute(conn, "UPDATE collections SET name = ? WHERE id = ? AND name != ?", project_name, collection_id,
                       project_name);
    return {};
  }
  log::out("[Indexer] 🛠️ Re-creating missing root collection for project: {}", project_name);
  // The flag is set only after the insert has succeeded, and from then on
  // `ensure_initial_project_collection` treats the collection as made.
  if (auto r = insert_root_collection(conn, project_id, project_name); !r)
    return std::unexpected("Failed to create collection: " + r.error());
  (void)sql::execute(conn, "UPDATE projects SET initial_collection_created = 1 WHERE id = ?", project_id);
  log::out("[Indexer] ✅ Root collection {} created for project {}", collection_id, project_name);
  return {};
}

// After success the file and the database hold the same id, or the write of the stored id was
// handed to the queue. Both the id and the path must be readable from the row, otherwise the
// project is reported as not found.
std::expected<void, std::string> anchor_project(db::Connection& conn, std::int64_t project_id) {
  std::string stored_uuid;
  std::string path;
  {
    auto row = sql::first_row(conn, "SELECT uuid, path FROM projects WHERE id = ?", project_id);
    if (!row) return std::unexpected("Project not found: " + row.error());
    auto uuid = sql::text_column(*row, 0);
    if (!uuid) return std::unexpected("Project not found: " + uuid.error());
    auto text = sql::text_column(*row, 1);
    if (!text) return std::unexpected("Project not found: " + text.error());
    stored_uuid = std::move(*uuid);
    path = std::move(*text);
  }

  auto file_uuid = read_project_uuid(path);
  // A read error is only logged. The way on is the same as for a file without an id: the stored id
  // is written below, and the outcome of that write decides the result.
  if (!file_uuid) log::err("[AnchorProject] ⚠️ Помилка читання .uproject: {}", file_uuid.error());
  if (file_uuid && *file_uuid) {
    const std::string& in_file = **file_uuid;
    if (in_file == stored_uuid) {
      log::out("[AnchorProject] ✅ Проект {} вже закріплений з UUID: {}", project_id, stored_uuid);
      return {};
    }
    // The file travels with the project, so its id is the project's identity.
    log::out("[AnchorProject] 🔄 UUID в .uproject ({}) != БД ({}), оновлюю БД", in_file, stored_uuid);
    // Only the database changes here; the project file is left as it is.
    if (auto r = sql::execute(conn, "UPDATE projects SET uuid = ? WHERE id = ?", in_file, project_id); !r)
      return std::unexpected("Failed to update project UUID: " + r.error());
    return {};
  }

  const UuidWriteOutcome outcome = write_project_uuid(path, stored_uuid);
  switch (outcome.kind()) {
    case UuidWriteOutcome::Kind::Written:
      log::out("[AnchorProject] 📌 Закріплено проект {} (UUID: {})", project_id, stored_uuid);
      return {};
    // Reported as success although the file does not hold the id yet:
    // `process_pending_uuid_writes` tries the queued write later.
    case UuidWriteOutcome::Kind::Locked:
      log::out("[AnchorProject] ⏳ Файл заблоковано, додаю в pending: {}", outcome.message());
      (void)add_pending_uuid_write(conn, project_id, stored_uuid, path, outcome.message());
      return {};
    // This outcome and the next are returned as errors and queue nothing, so a new try needs
    // another call.
    case UuidWriteOutcome::Kind::ReadOnly: return std::unexpected(std::string("Файл тільки для читання"));
    case UuidWriteOutcome::Kind::Failed: return std::unexpected("Помилка запису: " + outcome.message());
  }
  return {};
}

}  // namespace orlix::registry
