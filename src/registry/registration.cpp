#include "registry/registration.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "db/connection.hpp"
#include "db/sql.hpp"
#include "paths/path_key.hpp"
#include "paths/path_utils.hpp"
#include "paths/windows_form.hpp"
#include "platform/file_ops.hpp"
#include "registry/pending_writes.hpp"
#include "registry/project_collections.hpp"
#include "registry/project_files.hpp"
#include "registry/project_probes.hpp"
#include "registry/uproject.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlix::registry {

namespace sql = db::sql;

namespace {

namespace fs = std::filesystem;

// What registration prints after stamping an id into a `.uproject`, per situation. `written`
// may name the id, `locked` and `failed` name the writer's message; an empty text prints nothing.
struct WriteTexts {
  std::string_view written;
  std::string_view locked;
  std::string_view read_only;
  std::string_view failed;  // standard error
};

// A row found by path key whose file has no id yet.
constexpr WriteTexts kKeyTexts{"[UpsertProject] ✅ UUID записано в .uproject (міграція)",
                               "[UpsertProject] ⏳ Файл заблоковано, додаю в pending: {}",
                               "[UpsertProject] ⚠️ Файл тільки для читання",
                               "[UpsertProject] ⚠️ Помилка запису UUID: {}"};
constexpr WriteTexts kNewProjectTexts{
    "[UpsertProject] ✅ UUID записано в .uproject: {}", "[UpsertProject] ⏳ Файл заблоковано, додаю в pending: {}",
    "[UpsertProject] ⚠️ Файл тільки для читання, UUID не записано",
    "[UpsertProject] ⚠️ Помилка запису UUID: {}"};
constexpr WriteTexts kCopyTexts{"[UpsertProject] ✅ UUID копії записано в .uproject",
                                "[UpsertProject] ⏳ Файл копії заблоковано: {}",
                                "[UpsertProject] ⚠️ Файл копії тільки для читання",
                                "[UpsertProject] ⚠️ Не вдалося записати UUID копії: {}"};
constexpr WriteTexts kNewRecordTexts{"[UpsertProject] ✅ Новий UUID записано в .uproject",
                                     "[UpsertProject] ⏳ Файл заблоковано: {}", "", ""};

// Stamps the id and prints the outcome; answers the lock message when the write is to be
// queued. No outcome fails registration.
std::optional<std::string> write_and_report(const std::string& path, const std::string& uuid, const WriteTexts& texts) {
  const UuidWriteOutcome outcome = write_project_uuid(path, uuid);
  switch (outcome.kind()) {
    case UuidWriteOutcome::Kind::Written: log::out_line(fmt::format(fmt::runtime(texts.written), uuid)); break;
    case UuidWriteOutcome::Kind::Locked:
      log::out_line(fmt::format(fmt::runtime(texts.locked), outcome.message()));
      return outcome.message();
    case UuidWriteOutcome::Kind::ReadOnly:
      if (!texts.read_only.empty()) log::out_line(texts.read_only);
      break;
    case UuidWriteOutcome::Kind::Failed:
      if (!texts.failed.empty()) log::err_line(fmt::format(fmt::runtime(texts.failed), outcome.message()));
      break;
  }
  return std::nullopt;
}

// Queues a write that met a locked file; a failure to queue is dropped, as the id is written
// again at the next registration or anchoring anyway.
void queue_if_locked(db::Connection& conn, const std::optional<std::string>& lock_message, std::int64_t project_id,
                     const std::string& uuid, const std::string& path) {
  if (lock_message) (void)add_pending_uuid_write(conn, project_id, uuid, path, *lock_message);
}

// A failed lookup counts as no row.
std::optional<RegistrationFacts::RowById> find_by_uuid(db::Connection& conn, const std::string& uuid) {
  auto st = sql::first_row(conn, "SELECT id, path FROM projects WHERE uuid = ?", uuid);
  if (!st || st->column_type(0) != db::ColumnType::Integer) return std::nullopt;
  auto path = sql::text_column(*st, 1);
  if (!path) return std::nullopt;
  return RegistrationFacts::RowById{.id = st->column_int64(0), .path = std::move(*path)};
}

// The row stored under another letter case of a POSIX path: the same project only when the
// stored path names the same file or nothing any more (a row an older version stored, a folder
// renamed in case); a second project whose path differs only in case is another project.
std::optional<std::int64_t> find_by_folded_key(db::Connection& conn, const std::string& path) {
  const std::string folded = paths::folded_path_key(path);
  if (folded == paths::project_path_key(path)) return std::nullopt;
  auto st = conn.prepare("SELECT id, path FROM projects WHERE typeof(id) = 'integer' AND typeof(path) = 'text'");
  if (!st) return std::nullopt;
  while (st->step().value_or(false)) {
    const std::string stored = st->column_text(1);
    if (paths::folded_path_key(stored) != folded) continue;
    if (platform::same_file(stored, path) || !platform::entry_metadata_readable(stored)) return st->column_int64(0);
  }
  return std::nullopt;
}

// The lookup uses the SQL form of the registry's own path key, so that paths with non-ASCII
// capitals match exactly as they do here; failing that, `find_by_folded_key`.
std::optional<RegistrationFacts::RowHere> find_by_key(db::Connection& conn, const std::string& key,
                                                      const std::string& path) {
  auto st = sql::first_row(conn, "SELECT id, uuid FROM projects WHERE project_path_key(path) = ?", key);
  if (!st || st->column_type(0) != db::ColumnType::Integer) {
    const auto id = find_by_folded_key(conn, path);
    if (!id) return std::nullopt;
    st = sql::first_row(conn, "SELECT id, uuid FROM projects WHERE id = ?", *id);
  }
  if (!st || st->column_type(0) != db::ColumnType::Integer) return std::nullopt;
  RegistrationFacts::RowHere row{st->column_int64(0), std::nullopt};
  if (st->column_type(1) == db::ColumnType::Text)
    row.uuid = st->column_text(1);
  else if (!st->column_is_null(1))
    return std::nullopt;
  return row;
}

// What stands at `old_path`, the place of the row carrying `file_uuid`.
OldPlace probe_old_place(const std::string& old_path, const std::string& file_uuid, std::string& detail) {
  if (!platform::metadata_readable(old_path)) {
    const auto drive = drive_letter_of(old_path);
    return drive && !is_drive_available(*drive) ? OldPlace::DriveMissing : OldPlace::Gone;
  }
  auto old_uuid = read_project_uuid(old_path);
  if (!old_uuid) {
    detail = old_uuid.error();
    return OldPlace::IdUnreadable;
  }
  if (!*old_uuid) return OldPlace::NoId;
  detail = **old_uuid;
  return detail == file_uuid ? OldPlace::SameId : OldPlace::OtherId;
}

// Finds what the decision needs, reading no more than it can use: the old place only for a
// row carrying the file's id that stands elsewhere while no row stands here.
RegistrationFacts find_facts(db::Connection& conn, const std::string& path, const std::string& key) {
  RegistrationFacts facts;
  if (auto uuid = read_project_uuid(path))
    facts.file_uuid = std::move(*uuid);  // an unreadable id counts as none
  else
    facts.file_uuid_error = uuid.error();
  if (facts.file_uuid) {
    facts.by_id = find_by_uuid(conn, *facts.file_uuid);
    // Another spelling of the same file (a linked folder, "//", "/./", "/../") is this place too.
    if (facts.by_id)
      facts.by_id->here = paths::project_path_key(facts.by_id->path) == key ||
                          platform::same_file(facts.by_id->path, path);
  }
  facts.by_key = find_by_key(conn, key, path);
  if (facts.by_id && !facts.by_id->here && !facts.by_key)
    facts.by_id->old_place = probe_old_place(facts.by_id->path, *facts.file_uuid, facts.by_id->old_place_detail);
  return facts;
}

// Applies a decision: the only place that writes the id, queues a retry, runs the statements
// and prints the texts of a registration.
struct Registration {
  db::Connection& conn;
  const std::string& name;
  const std::optional<std::string>& engine_version;
  std::string path;       // the `.uproject`, in mapped-drive form
  std::string path_text;  // what is stored
  bool link_data = false;

  std::expected<std::int64_t, std::string> refresh_metadata(std::int64_t id, std::string_view error) {
    // Written only when it differs: a project found again as the library holds it changes nothing.
    if (auto r = sql::execute(conn,
                              "UPDATE projects SET name = ?1, engine_version = ?2 WHERE id = ?3 AND (name IS NOT ?1 OR "
                              "engine_version IS NOT ?2)",
                              name, engine_version, id);
        !r)
      return std::unexpected(fmt::format(fmt::runtime(error), r.error()));
    if (auto r = ensure_initial_project_collection(conn, id, name, link_data); !r) return std::unexpected(r.error());
    return id;
  }

  // The row follows the file: it keeps its id, id text, assets and collections.
  std::expected<std::int64_t, std::string> move(std::int64_t id) {
    log::out("[UpsertProject] 🔄 Safety Check: виявлено ПЕРЕМІЩЕННЯ проекту (диск доступний, файл видалено)");
    if (auto r = sql::execute(conn, "UPDATE projects SET name = ?, path = ?, engine_version = ? WHERE id = ?", name,
                              path_text, engine_version, id);
        !r)
      return std::unexpected("Failed to update project path: " + r.error());
    if (auto r = ensure_initial_project_collection(conn, id, name, link_data); !r) return std::unexpected(r.error());
    return id;
  }

  // A project of its own under a fresh id, written into its file before the row exists.
  std::expected<std::int64_t, std::string> insert_with_fresh_uuid(const std::string& uuid, const WriteTexts& texts) {
    const auto lock_message = write_and_report(path, uuid, texts);
    auto id = insert_project(conn, name, path_text, engine_version, uuid, link_data);
    if (!id) return id;
    queue_if_locked(conn, lock_message, *id, uuid, path);
    return id;
  }

  // The row at this place keeps its stored path text.
  std::expected<std::int64_t, std::string> at_this_place(const RegistrationFacts::RowHere& row,
                                                         const RegistrationDecision& d) {
    std::string uuid;
    if (!d.fresh_id) {
      uuid = *row.uuid;
    } else {
      uuid = new_project_uuid();
      log::out("[UpsertProject] 🆕 Генерую UUID для старого проекту: {}", uuid);
      if (auto r = sql::execute(conn, "UPDATE projects SET uuid = ? WHERE id = ?", uuid, row.id); !r)
        return std::unexpected("Failed to update UUID for existing project: " + r.error());
    }
    // A file holding an id that no row carries keeps it; anchoring after the next asset pass
    // lets the file's id win.
    if (d.stamp_file) queue_if_locked(conn, write_and_report(path, uuid, kKeyTexts), row.id, uuid, path);
    return refresh_metadata(row.id, "Failed to update project: {}");
  }

  // The row carrying the file's id stands elsewhere: a move, a copy, or a project left on a
  // missing drive.
  std::expected<std::int64_t, std::string> from_elsewhere(const RegistrationFacts::RowById& row,
                                                          const std::string& file_uuid, const RegistrationDecision& d) {
    log::out("[UpsertProject] 🔄 Переміщення/копія: {} (старий: {}, новий: {})", name, row.path, path_text);
    using Kind = RegistrationDecision::Kind;
    if (d.kind == Kind::BesideMissingDrive) {
      // Both projects stay known when the drive comes back.
      log::out(
          "[UpsertProject] ⚠️ Диск оригіналу недоступний! Старий: {}, Новий: {}",
          row.path, path_text);
      log::out("[UpsertProject] 🆕 Створюю новий запис щоб уникнути конфлікту при підключенні диску");
      const std::string uuid = new_project_uuid();
      log::out("[UpsertProject] 🆕 Новий UUID: {}", uuid);
      return insert_with_fresh_uuid(uuid, kNewRecordTexts);
    }
    if (d.kind == Kind::Copy) {
      log::out("[UpsertProject] 🔄 Safety Check: виявлено КОПІЮ проекту!");
      log::out("[UpsertProject] 📋 Оригінал: {}, Копія: {}", row.path, path_text);
      const std::string uuid = new_project_uuid();
      log::out("[UpsertProject] 🆕 Генерую новий UUID для копії: {}", uuid);
      if (auto folder = link_data_folder_of(path)) link_data = link_data_has_content(*folder);
      return insert_with_fresh_uuid(uuid, kCopyTexts);
    }
    switch (row.old_place) {
      case OldPlace::IdUnreadable:
        log::err_line(fmt::format("[UpsertProject] ⚠️ Помилка читання UUID з оригіналу: {}",
                                  row.old_place_detail));
        break;
      case OldPlace::NoId: log::out("[UpsertProject] 📄 Оригінальний проект не має UUID"); break;
      case OldPlace::OtherId:
        log::out("[UpsertProject] 🔄 UUID оригіналу ({}) != БД ({}), це переміщення", row.old_place_detail, file_uuid);
        break;
      default: break;
    }
    return move(d.row_id);
  }

  std::expected<std::int64_t, std::string> new_project(const std::optional<std::string>& file_uuid,
                                                       const RegistrationDecision& d) {
    log::out("[UpsertProject] ➕ Створюю новий проект: {}", name);
    const std::string uuid = d.fresh_id ? new_project_uuid() : *file_uuid;
    auto id = insert_project(conn, name, path_text, engine_version, uuid, link_data);
    if (!id) return id;
    if (d.stamp_file) queue_if_locked(conn, write_and_report(path, uuid, kNewProjectTexts), *id, uuid, path);
    return id;
  }

  std::expected<std::int64_t, std::string> apply(const RegistrationFacts& facts, const RegistrationDecision& d) {
    if (!facts.file_uuid_error.empty())
      log::err_line(fmt::format("[UpsertProject] ⚠️ Помилка читання UUID з .uproject: {}",
                                facts.file_uuid_error));
    using Kind = RegistrationDecision::Kind;
    switch (d.kind) {
      case Kind::Refresh: return refresh_metadata(d.row_id, "Failed to update project metadata: {}");
      case Kind::AtThisPlace: return at_this_place(*facts.by_key, d);
      case Kind::Move:
      case Kind::Copy:
      case Kind::BesideMissingDrive: return from_elsewhere(*facts.by_id, *facts.file_uuid, d);
      case Kind::New: break;
    }
    return new_project(facts.file_uuid, d);
  }
};

}  // namespace

std::expected<void, std::string> check_project_file(const std::string& path) {
  // A relative path would name another file in every process that reads it later.
  if (!fs::path(path).is_absolute()) return std::unexpected(fmt::format("Project path must be absolute: {}", path));
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::unexpected(fmt::format("Project file does not exist: {}", path));
  const bool named_uproject = has_uproject_extension(fs::path(path));
  if (!fs::is_regular_file(status) || !named_uproject)
    return std::unexpected(fmt::format("Not a .uproject file: {}", path));
  return {};
}

std::expected<std::int64_t, std::string> insert_project(db::Connection& conn, const std::string& name,
                                                        const std::string& path_text,
                                                        const std::optional<std::string>& engine_version,
                                                        const std::string& uuid, bool link_data_has_content) {
  auto r = sql::execute(conn,
                        "INSERT INTO projects (name, path, uuid, engine_version, indexed_at, "
                        "initial_collection_created) VALUES (?, ?, ?, ?, ?, 0)",
                        name, path_text, uuid, engine_version, clock::unix_seconds());
  if (!r) {
    log::out("[UpsertProject] ❌ Помилка вставки: {}", r.error());
    return std::unexpected("Failed to insert project: " + r.error());
  }
  const std::int64_t id = conn.last_insert_rowid();
  log::out("[UpsertProject] ➕ Новий проект: {} (id={}, uuid={})", name, id, uuid);
  if (auto c = ensure_initial_project_collection(conn, id, name, link_data_has_content); !c)
    return std::unexpected(c.error());
  return id;
}

RegistrationDecision decide_registration(const RegistrationFacts& facts) {
  using Kind = RegistrationDecision::Kind;
  const auto& by_id = facts.by_id;
  const auto& by_key = facts.by_key;
  const auto at_this_place = [&] {
    return RegistrationDecision{
        .kind = Kind::AtThisPlace, .row_id = by_key->id, .fresh_id = !by_key->uuid, .stamp_file = !facts.file_uuid};
  };
  if (by_id && facts.file_uuid) {
    if (by_id->here) return {.kind = Kind::Refresh, .row_id = by_id->id};
    // A row that already stands at this place is this project, registered before its id
    // reached the file (a locked or read-only copy): moving another row here or inserting a
    // second one would break the uniqueness of `path` at every later registration.
    if (by_key) return at_this_place();
    switch (by_id->old_place) {
      case OldPlace::DriveMissing: return {.kind = Kind::BesideMissingDrive, .fresh_id = true, .stamp_file = true};
      case OldPlace::SameId: return {.kind = Kind::Copy, .fresh_id = true, .stamp_file = true};
      default: return {.kind = Kind::Move, .row_id = by_id->id};
    }
  }
  if (by_key) return at_this_place();
  return {.kind = Kind::New, .fresh_id = !facts.file_uuid, .stamp_file = !facts.file_uuid};
}

std::expected<std::int64_t, std::string> upsert_project(db::Connection& conn, const std::string& name,
                                                        const std::string& uproject_path,
                                                        const std::optional<std::string>& engine_version) {
  std::string path = uproject_path;
  if (paths::is_network_path(path)) {
    if (auto mapped = paths::convert_unc_to_mapped_drive(path)) {
      log::out("[UpsertProject] ✅ Конвертовано UNC -> mapped drive: {} -> {}", utf8::lossy_per_invalid_part(path),
               *mapped);
      path = std::move(*mapped);
    } else {
      log::out(
          "[UpsertProject] ⚠️ UNC шлях не знайдено в mapped drives, залишаємо оригінал");
    }
  }
  Registration reg{.conn = conn,
                   .name = name,
                   .engine_version = engine_version,
                   .path = path,
                   .path_text = utf8::lossy_per_invalid_part(path)};
  auto link_folder = link_data_folder_of(path);
  if (!link_folder) return std::unexpected("Invalid project path: no parent directory");
  reg.link_data = link_data_has_content(*link_folder);
  const RegistrationFacts facts = find_facts(conn, path, paths::project_path_key(path));
  return reg.apply(facts, decide_registration(facts));
}

}  // namespace orlix::registry
