/*
 * Raises a library's schema one version at a time. Each step is a function that changes the
 * database through the connection it is given and returns nothing or an error text; kSteps lists
 * them by version and steps() hands the list out. Many steps look at the schema before they change
 * it, so that what is already there is passed over. Steps that keep counts make the table, fill it
 * from the existing rows and only then make the triggers. The order is binding: step 22 reads
 * json_data, which step 23 drops, and step 36 drops the indexes that step 35 makes.
 */
#include "db/migration_steps.hpp"

#include <array>
#include <chrono>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "db/backfill.hpp"
#include "db/connection_setup.hpp"
#include "db/content_sizes.hpp"
#include "db/fts.hpp"
#include "db/fts_legacy.hpp"
#include "db/recounts.hpp"
#include "db/row_reader.hpp"
#include "db/schema.hpp"
#include "db/sql.hpp"
#include "util/utf8.hpp"

namespace orlix::db::migration {

namespace {

// The action text is put straight before SQLite's own message with nothing between them, so every
// action passed in ends in ": ". "Failed to create index: " plus "no such table: tags" gives one
// readable line.
StepResult exec_or(Connection& c, std::string_view sql, std::string_view action) {
  if (auto r = c.exec(sql); !r) return std::unexpected(std::string(action) + r.error());
  return {};
}

// Kind is the type as sqlite_master spells it, here "table" or "trigger". Both arguments go into
// the SQL as they are, so they have to be literals without a quote in them. A query that fails
// answers false, the same as an object that is not there.
bool object_exists(Connection& c, std::string_view kind, std::string_view name) {
  auto n = c.query_int64(
      fmt::format("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='{}' AND name='{}')", kind, name));
  return n && *n != 0;
}

// ---------------------------------------------------------------- single-column steps

struct ColumnStep {
  // Logged before the look for the column, so it appears whether or not there is anything to do.
  std::string_view opening = {};  // empty: none
  // Table and column are what the look for existing work goes by; they have to name the same
  // column that the ALTER statement adds, or the step would try to add it again when run twice.
  std::string_view table = {};
  std::string_view column = {};
  std::string_view alter = {};
  std::string_view alter_error = {};
  // Runs right after the ALTER and only then. A library that already has the column skips this
  // statement too, so nothing belongs here that such a library would still need.
  std::string_view further = {};  // empty: none
  std::string_view further_error = {};
  // The line logged in place of the adding and added lines when the column is already there.
  std::string_view present = {};
  std::string_view adding = {};  // empty: none
  // An initializer_list does not own its elements: the array behind it lasts until the end of the
  // full expression that builds the step. A ColumnStep is therefore passed straight to
  // run_column_step and must not be stored for later.
  std::initializer_list<std::string_view> added = {};
  std::string_view closing = {};  // empty: none
};

// The column itself is the sign that the step was done, so a second run changes nothing and only
// logs. An error returns at once, without the added lines or the closing one. Step 24 on a library
// without is_favorite logs its opening, the added line and its closing; with the column there, the
// middle line is the "already exists" one.
StepResult run_column_step(Connection& c, const ColumnStep& s) {
  if (!s.opening.empty()) mlog("{}", s.opening);
  if (column_exists(c, s.table, s.column)) {
    mlog("{}", s.present);
  } else {
    if (!s.adding.empty()) mlog("{}", s.adding);
    if (auto r = exec_or(c, s.alter, s.alter_error); !r) return r;
    if (!s.further.empty()) {
      if (auto r = exec_or(c, s.further, s.further_error); !r) return r;
    }
    for (auto line : s.added) mlog("{}", line);
  }
  if (!s.closing.empty()) mlog("{}", s.closing);
  return {};
}

// Runs a search-index change: its batch, then, when `tags` has `deleted`, the batch of the
// tag-deletion trigger.
StepResult run_form_change(Connection& c, const fts::legacy::FormChange& change, std::string_view first_error,
                           std::string_view second_error) {
  // The index batch comes first; if it fails, the tag trigger is not touched and the caller gets
  // the first error text.
  if (auto r = exec_or(c, change.batch, first_error); !r) return r;
  // Step 4 adds this column. Without it the change still counts as a success, with the
  // tag-deletion trigger left out.
  if (!column_exists(c, "tags", "deleted")) return {};
  return exec_or(c, change.tags_trigger, second_error);
}

// ---------------------------------------------------------------- steps

StepResult step_source_rel_path(Connection& c, const MigrationServices&) {
  // The column has no default, so the rows already there read NULL. The index can only be made
  // once the column exists, which is why it is the further statement and not part of the ALTER.
  return run_column_step(c,
                         {.table = "assets",
                          .column = "source_rel_path",
                          .alter = "ALTER TABLE assets ADD COLUMN source_rel_path TEXT",
                          .alter_error = "Failed to add source_rel_path column: ",
                          .further = "CREATE INDEX IF NOT EXISTS idx_assets_source_rel_path ON assets(source_rel_path)",
                          .further_error = "Failed to create index: ",
                          .present = "✅ Column 'source_rel_path' already exists",
                          .adding = "🔄 Adding column 'source_rel_path' to 'assets' table...",
                          .added = {"✅ Column 'source_rel_path' added successfully",
                                    "ℹ️ Note: source_rel_path will be NULL for existing assets (will be filled on "
                                    "next index)"}});
}

// The flag is worked out from the collections already there, whose ids hold the project's number.
// 'project-42' loses its prefix, '42' is cast to 42, and project 42 gets 1. A tail without leading
// digits casts to 0 and so matches no project but one with id 0. Projects without such a
// collection keep the default 0.
StepResult step_initial_collection_created(Connection& c, const MigrationServices&) {
  return run_column_step(
      c, {.table = "projects",
          .column = "initial_collection_created",
          .alter = "ALTER TABLE projects ADD COLUMN initial_collection_created INTEGER DEFAULT 0",
          .alter_error = "Failed to add initial_collection_created column: ",
          .further = "UPDATE projects SET initial_collection_created = 1 WHERE id IN (SELECT CAST(REPLACE(id, "
                     "'project-', '') AS INTEGER) FROM collections WHERE id LIKE 'project-%')",
          .further_error = "Failed to update existing projects: ",
          .present = "✅ Column 'initial_collection_created' already exists",
          .adding = "🔄 Adding column 'initial_collection_created' to 'projects' table...",
          .added = {"✅ Column 'initial_collection_created' added successfully"}});
}

// The search-index steps 5, 6, 10, 13 and 14 look for this column through run_form_change before
// they make the tag-deletion trigger, so it has to be added ahead of them.
StepResult step_tags_deleted(Connection& c, const MigrationServices&) {
  return run_column_step(c, {.opening = "🔄 Starting migration v4: Adding 'deleted' column to tags table...",
                             .table = "tags",
                             .column = "deleted",
                             .alter = "ALTER TABLE tags ADD COLUMN deleted INTEGER DEFAULT 0",
                             .alter_error = "Failed to add deleted column to tags: ",
                             .further = "UPDATE tags SET deleted = 0 WHERE deleted IS NULL",
                             .further_error = "Failed to update existing tags: ",
                             .present = "ℹ️ Column 'deleted' already exists in tags table",
                             .added = {"✅ Added 'deleted' column to tags table successfully"}});
}

// Steps 5, 6, 10, 13 and 14 each take their own form of the index from fts::legacy and are meant
// to be run in that order. A change to one of those forms changes what a library coming from an
// older version goes through on its way.
StepResult step_fts_created(Connection& c, const MigrationServices&) {
  mlog("🔄 Creating FTS5 search index...");
  auto r = run_form_change(c, fts::legacy::first_form(),
                           "Failed to create FTS setup: ", "Failed to create tags deleted trigger: ");
  if (!r) return r;
  mlog("✅ FTS5 index created successfully");
  return {};
}

// The same two-part change as step 5 with the next form. It does not look for an existing index
// first, so what happens to the one step 5 made is up to the batch.
StepResult step_fts_collections(Connection& c, const MigrationServices&) {
  mlog("🔄 Adding collections column to FTS5 index...");
  auto r = run_form_change(c, fts::legacy::with_collections(),
                           "Failed to recreate FTS with collections: ", "Failed to create tags deleted trigger: ");
  if (!r) return r;
  mlog("✅ FTS5 index updated with collections column");
  return {};
}

// SQLite keeps the default of an added column in the schema and rewrites no row, so this is quick
// on a large library and the assets already there read 0 instead of NULL.
StepResult step_preview_count(Connection& c, const MigrationServices&) {
  return run_column_step(c, {.table = "assets",
                             .column = "preview_count",
                             .alter = "ALTER TABLE assets ADD COLUMN preview_count INTEGER DEFAULT 0",
                             .alter_error = "Failed to add preview_count column: ",
                             .present = "✅ Column 'preview_count' already exists",
                             .adding = "🔄 Adding column 'preview_count' to 'assets' table...",
                             .added = {"✅ Column 'preview_count' added successfully"}});
}

StepResult step_cover_path(Connection& c, const MigrationServices&) {
  return run_column_step(c, {.table = "collections",
                             .column = "cover_path",
                             .alter = "ALTER TABLE collections ADD COLUMN cover_path TEXT",
                             .alter_error = "Failed to add cover_path column: ",
                             .present = "✅ Column 'cover_path' already exists in 'collections'",
                             .adding = "🔄 Adding column 'cover_path' to 'collections' table...",
                             .added = {"✅ Column 'cover_path' added successfully"}});
}

StepResult step_smart_metadata(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v9: Smart metadata...");
  // Each pair is pasted behind ADD COLUMN, so the second half can carry a default as well as a
  // type: the last one gives "ALTER TABLE assets ADD COLUMN uses_plugin_content INTEGER DEFAULT
  // 0".
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> columns{
      {{"folder_structure", "TEXT"}, {"dependency_sizes_json", "TEXT"}, {"uses_plugin_content", "INTEGER DEFAULT 0"}}};
  for (auto [name, type] : columns) {
    // Each column is looked up on its own, so a table that has some of them is completed. With
    // folder_structure there and the other two missing, one is reported and two are added. Step 22
    // looks for dependency_sizes_json again.
    if (column_exists(c, "assets", name)) {
      mlog("ℹ️ Column '{}' already exists", name);
      continue;
    }
    mlog("➕ Adding column '{}'...", name);
    if (auto r = c.exec(fmt::format("ALTER TABLE assets ADD COLUMN {} {}", name, type)); !r) {
      return std::unexpected(fmt::format("Failed to add {} column: {}", name, r.error()));
    }
  }
  mlog("✅ Migration v9 completed");
  return {};
}

StepResult step_description(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v10: Adding description...");
  if (!column_exists(c, "assets", "description")) {
    if (auto r = exec_or(c, "ALTER TABLE assets ADD COLUMN description TEXT", "Failed to add description column: ");
        !r) {
      return r;
    }
    mlog("✅ Added 'description' column");
  }
  mlog("🔄 Updating FTS5 index to include description...");
  // Runs whether or not the column was added just now, because a library can have the column and
  // still lack it in its index. The column is made first so that the new form can refer to it.
  return run_form_change(c, fts::legacy::with_description(), "Failed to update FTS for description: ",
                         "Failed to recreate tags deleted trigger for description: ");
}

StepResult step_project_cache(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v11: Adding project cache fields...");
  // Of the projects already there, each starts as accessible through the default 1, while its two
  // times and its drive letter read NULL.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> columns{
      {{"last_seen_at", "INTEGER"},
       {"last_validated_at", "INTEGER"},
       {"is_accessible", "INTEGER DEFAULT 1"},
       {"drive_letter", "TEXT"}}};
  for (auto [name, type] : columns) {
    if (column_exists(c, "projects", name)) {
      mlog("ℹ️ Column '{}' already exists", name);
      continue;
    }
    if (auto r = c.exec(fmt::format("ALTER TABLE projects ADD COLUMN {} {}", name, type)); !r) {
      return std::unexpected(fmt::format("Failed to add {} column: {}", name, r.error()));
    }
    mlog("✅ Added '{}' column", name);
  }
  // Unlike the further statement of a column step, these run even when all four columns were
  // there; IF NOT EXISTS then passes over an index that exists as well.
  for (auto sql : {"CREATE INDEX IF NOT EXISTS idx_projects_last_seen ON projects(last_seen_at)",
                   "CREATE INDEX IF NOT EXISTS idx_projects_drive ON projects(drive_letter)"}) {
    if (auto r = exec_or(c, sql, "Failed to create index: "); !r) return r;
  }
  mlog("✅ Migration v11 completed successfully");
  return {};
}

StepResult step_project_sources(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v12: Creating project_sources table...");
  // An existing table ends the step with success, before its two indexes are looked at. They are
  // made only together with the table.
  if (object_exists(c, "table", "project_sources")) {
    mlog("ℹ️ Table 'project_sources' already exists");
    return {};
  }
  if (auto r = exec_or(c, schema::kProjectSources, "Failed to create project_sources table: "); !r) return r;
  for (auto sql : {"CREATE INDEX IF NOT EXISTS idx_project_sources_project_id ON project_sources(project_id)",
                   "CREATE INDEX IF NOT EXISTS idx_project_sources_type ON project_sources(source_type)"}) {
    if (auto r = exec_or(c, sql, "Failed to create index: "); !r) return r;
  }
  mlog("✅ Migration v12 completed successfully");
  return {};
}

StepResult step_fts_system_flags(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v13: Fixing FTS triggers with system flags...");
  fts::legacy::FormChange change = fts::legacy::guarded_link_deletes();
  // The flag table is made and emptied ahead of the trigger batch, so that the new triggers start
  // with no flag set from before. The separators stand in this format string: the table's DDL, the
  // DELETE and then the batch have to stay separate statements when joined into one text.
  change.batch = fmt::format("{}; DELETE FROM system_flags; ", schema::kSystemFlags) + change.batch;
  auto r = run_form_change(c, change, "Failed to fix triggers: ", "Failed to fix tags trigger: ");
  if (!r) return r;
  mlog("✅ FTS triggers fixed with system_flags table");
  return {};
}

// The last step that changes the index's form through run_form_change. After it, step 17 replaces
// the assets_ad trigger alone, so the two have to agree on the columns of the index.
StepResult step_standard_fts(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v14: Switching to Standard FTS5...");
  auto r = run_form_change(c, fts::legacy::first_stored_form(),
                           "Failed to migrate FTS structure: ", "Failed to create tags trigger: ");
  if (!r) return r;
  mlog("✅ Migration v14 (Standard FTS + Correct Triggers) completed");
  return {};
}

StepResult step_meta_dir_rel(Connection& c, const MigrationServices&) {
  return run_column_step(c, {.opening = "🔄 Starting migration v15: Adding 'meta_dir_rel' to assets...",
                             .table = "assets",
                             .column = "meta_dir_rel",
                             .alter = "ALTER TABLE assets ADD COLUMN meta_dir_rel TEXT",
                             .alter_error = "Failed to add meta_dir_rel column: ",
                             .present = "✅ Column 'meta_dir_rel' already exists",
                             .added = {"✅ Column 'meta_dir_rel' added successfully"}});
}

StepResult step_collection_cleanup_trigger(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v16: Adding project collection cleanup trigger...");
  // The look goes by name alone: a trigger of this name with another body is kept as it is. A
  // changed body would need a step that drops the old trigger first.
  if (object_exists(c, "trigger", "delete_project_collection_cleanup")) {
    mlog("✅ Trigger 'delete_project_collection_cleanup' already exists");
    return {};
  }
  if (auto r = exec_or(c, schema::kProjectCollectionCleanupTrigger,
                       "Failed to create project collection cleanup trigger: ");
      !r) {
    return r;
  }
  mlog("✅ Trigger 'delete_project_collection_cleanup' created successfully");
  return {};
}

StepResult step_guard_assets_ad(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v17: Fixing assets_ad trigger with system_flags check...");
  // The step only replaces a trigger. A library without it passes with a warning and counts as
  // migrated; no trigger is made for it here.
  if (!object_exists(c, "trigger", "assets_ad")) {
    mlog("⚠️ Trigger 'assets_ad' does not exist, skipping migration");
    return {};
  }
  // The body comes from fts itself and not from fts::legacy, so a change to kStoredAssetsAd also
  // changes what this step writes into a library that still has to pass version 17.
  if (auto r = exec_or(c, fts::legacy::replacing_trigger("assets_ad", fts::kStoredAssetsAd),
                       "Failed to fix assets_ad trigger: ");
      !r) {
    return r;
  }
  mlog("✅ Trigger 'assets_ad' fixed with system_flags check");
  return {};
}

StepResult step_soft_delete(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v18: Adding soft delete and project locks...");
  // Each of the two columns is checked separately, so a table that has only one of them gets the
  // other. The projects already there read is_deleted 0 and deleted_at NULL, that is, not deleted.
  if (!column_exists(c, "projects", "is_deleted")) {
    if (auto r = exec_or(c, "ALTER TABLE projects ADD COLUMN is_deleted INTEGER DEFAULT 0",
                         "Failed to add is_deleted column: ");
        !r) {
      return r;
    }
    mlog("✅ Added 'is_deleted' column to projects");
  }
  if (!column_exists(c, "projects", "deleted_at")) {
    if (auto r = exec_or(c, "ALTER TABLE projects ADD COLUMN deleted_at INTEGER", "Failed to add deleted_at column: ");
        !r) {
      return r;
    }
    mlog("✅ Added 'deleted_at' column to projects");
  }
  if (auto r = exec_or(c, schema::kProjectLocks, "Failed to create project_locks table: "); !r) return r;
  if (auto r = exec_or(c, "CREATE INDEX IF NOT EXISTS idx_projects_is_deleted ON projects(is_deleted)",
                       "Failed to create is_deleted index: ");
      !r) {
    return r;
  }
  // Needs last_seen_at from step 11. With is_deleted in front, a query for the projects that are
  // not deleted can read them from one stretch of the index, already ordered by last_seen_at.
  if (auto r = exec_or(c, "CREATE INDEX IF NOT EXISTS idx_projects_active ON projects(is_deleted, last_seen_at)",
                       "Failed to create active projects index: ");
      !r) {
    return r;
  }
  mlog("✅ Migration v18 completed successfully");
  return {};
}

// Shared by steps 19 and 20. Only projects whose preview_path is NULL are looked at, so a second
// pass leaves stored previews alone. Failing to read the list fails the step; a project without a
// preview, or one whose update fails, does not.
StepResult populate_project_previews(Connection& c, const MigrationServices& services) {
  std::vector<std::pair<std::int64_t, std::string>> projects;
  {
    // The projects are gathered first and the inner block ends the SELECT before any update runs.
    // Otherwise the updates would write the very column that the open query filters on, while it
    // is still being read.
    auto st = c.prepare("SELECT id, path FROM projects WHERE preview_path IS NULL");
    if (!st) return std::unexpected("Failed to prepare statement: " + st.error());
    sql::Rows rows(*st);
    for (const Statement& row : rows) {
      RowReader r(row);
      std::pair<std::int64_t, std::string> project{r.int64(0), r.text(1)};
      if (!r.error()) projects.push_back(std::move(project));  // rows of other types are passed over
    }
    // A read that stops halfway fails the step, so that a partial list is not taken for the whole.
    if (rows.error()) return std::unexpected("Failed to query projects: " + *rows.error());
  }
  if (projects.empty()) {
    mlog("✅ All projects already have preview_path");
    return {};
  }
  mlog("🔍 Searching previews for {} projects...", projects.size());
  std::size_t found = 0;
  for (const auto& [id, path] : projects) {
    auto preview = services.find_project_preview ? services.find_project_preview(path) : std::nullopt;
    // The project keeps its NULL, so the next pass looks for its preview again.
    if (!preview) continue;
    std::string stored = services.normalize_path_for_storage ? services.normalize_path_for_storage(*preview) : *preview;
    auto st = c.prepare("UPDATE projects SET preview_path = ? WHERE id = ?");
    // A file name on disk need not be valid UTF-8, so the path goes through the utf8 helper before
    // it is stored as text. A failed prepare is turned into the same result type as a failed run,
    // so that both end in the one warning below.
    auto r = st ? st->bind(1, utf8::lossy_per_invalid_byte(stored)).bind(2, id).run()
                : std::expected<void, std::string>(std::unexpected(st.error()));
    if (r) {
      ++found;
    } else {
      log::err("[DB Migration] ⚠️ Failed to update preview for project {}: {}", id, r.error());
    }
  }
  // The first number counts previews that were stored, not just found. With 10 projects lacking
  // one, 7 pictures found and 1 update failing, the line reads 6/10.
  mlog("✅ Found previews for {}/{} projects", found, projects.size());
  return {};
}

StepResult step_project_preview_column(Connection& c, const MigrationServices& services) {
  mlog("🔄 Starting migration v19: Adding preview_path to projects...");
  if (!column_exists(c, "projects", "preview_path")) {
    if (auto r = exec_or(c, "ALTER TABLE projects ADD COLUMN preview_path TEXT", "Failed to add preview_path column: ");
        !r) {
      return r;
    }
    mlog("✅ Column 'preview_path' added to projects");
  }
  // Runs even when the column was already there, since its rows may still be NULL.
  return populate_project_previews(c, services);
}

// Adds nothing to the schema. A library that has just run step 19 is searched again only for the
// projects that were left without a preview.
StepResult step_project_previews(Connection& c, const MigrationServices& services) {
  mlog("🔄 Starting migration v20: Populating project preview paths...");
  return populate_project_previews(c, services);
}

StepResult step_collections_updated_at(Connection& c, const MigrationServices&) {
  log::out("[DB Migration] Applying migration v21: Add index for collections.updated_at");
  // An index changes the speed of queries and not their results, and this is the one step that
  // kSteps marks OnFailure::PassOn.
  return exec_or(c, "CREATE INDEX IF NOT EXISTS idx_collections_updated_at ON collections(updated_at)",
                 "Failed to create idx_collections_updated_at: ");
}

StepResult add_asset_column_if_missing(Connection& c, std::string_view column, std::string_view type) {
  // The column name is a bound value here and is pasted in only for the ALTER below. If this
  // lookup fails, the code goes on to the ALTER, whose own result then decides.
  auto st = sql::first_row(c, "SELECT COUNT(*) FROM pragma_table_info('assets') WHERE name=?1", column);
  if (st && st->column_int64(0) > 0) return {};
  mlog("➕ Adding '{}' column ({}) to assets...", column, type);
  if (auto r = c.exec(fmt::format("ALTER TABLE assets ADD COLUMN {} {}", column, type)); !r) {
    return std::unexpected(fmt::format("Failed to add {} column: {}", column, r.error()));
  }
  return {};
}

StepResult step_structured_metadata(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v22: asset metadata columns...");
  // Three cases end in the same column. Where it exists already, for example from step 9, the
  // block is skipped; where the older dependency_map_json exists, it is renamed and keeps its
  // contents; otherwise an empty column is added. The look comes first because SQLite refuses to
  // rename a column to a name that is already taken.
  if (!column_exists(c, "assets", "dependency_sizes_json")) {
    bool renamed = false;
    if (column_exists(c, "assets", "dependency_map_json")) {
      mlog("🔁 Renaming 'dependency_map_json' -> 'dependency_sizes_json'...");
      auto r = c.exec("ALTER TABLE assets RENAME COLUMN dependency_map_json TO dependency_sizes_json");
      renamed = r.has_value();
      if (!r) {
        // A failed rename does not end the step. The new column then starts out NULL, and
        // dependency_map_json stays in the table with what it holds.
        log::err("[DB Migration] ⚠️ Failed to rename dependency_map_json: {}. Falling back to new column.",
                 r.error());
      }
    }
    if (!renamed) {
      if (auto r = add_asset_column_if_missing(c, "dependency_sizes_json", "TEXT"); !r) return r;
    }
  }
  // Added before the backfill, which moves values out of json_data and needs the columns to be
  // there to write to.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 7> columns{{{"asset_group", "TEXT"},
                                                                                  {"approx_size_x", "REAL"},
                                                                                  {"approx_size_y", "REAL"},
                                                                                  {"approx_size_z", "REAL"},
                                                                                  {"dependency_paths_json", "TEXT"},
                                                                                  {"plugin_dependencies_json", "TEXT"},
                                                                                  {"type_data_json", "TEXT"}}};
  for (auto [name, type] : columns) {
    if (auto r = add_asset_column_if_missing(c, name, type); !r) return r;
  }
  // The column is there until step 23 drops it. A library without it has nothing to read the
  // values from, and the new columns stay NULL.
  if (column_exists(c, "assets", "json_data")) {
    mlog("🔄 Backfilling metadata from json_data...");
    auto report = backfill_metadata_from_json(c, kDefaultBackfillBatchSize);
    // Only an error of the backfill as a whole fails the step. Rows it counts under skipped or
    // errors appear in the log line, and the migration goes on.
    if (!report) return std::unexpected(report.error());
    mlog("✅ Backfill complete: scanned={}, updated={}, skipped={}, errors={}", report->scanned, report->updated,
         report->skipped, report->errors);
  } else {
    mlog("⏭️ Skipping backfill (json_data column not present)");
  }
  mlog("✅ Migration v22 completed");
  return {};
}

// Has to stay behind step 22: once the column is gone, its contents cannot be read again. SQLite
// refuses to drop a column that an index or a trigger still uses, which then shows up as this
// step's error.
StepResult step_drop_json_data(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v23: Drop json_data column...");
  if (column_exists(c, "assets", "json_data")) {
    if (auto r = exec_or(c, "ALTER TABLE assets DROP COLUMN json_data", "Failed to drop json_data column: "); !r) {
      return r;
    }
    mlog("✅ Dropped json_data column");
  } else {
    mlog("⏭️ json_data column already absent, skipping");
  }
  mlog("✅ Migration v23 completed");
  return {};
}

StepResult step_is_favorite(Connection& c, const MigrationServices&) {
  return run_column_step(c, {.opening = "🔄 Starting migration v24: Adding is_favorite to projects...",
                             .table = "projects",
                             .column = "is_favorite",
                             .alter = "ALTER TABLE projects ADD COLUMN is_favorite INTEGER DEFAULT 0",
                             .alter_error = "Failed to add is_favorite column: ",
                             .present = "⏭️ Column 'is_favorite' already exists",
                             .added = {"✅ Added 'is_favorite' column to projects"},
                             .closing = "✅ Migration v24 completed"});
}

// Two tables, a line after each, then two indexes: the shape of steps 25 and 26.
struct TablePairStep {
  // Both users fill this struct by position, and every field is a string_view, so a swapped or
  // inserted field would still build and send the wrong text as SQL. A new field belongs at the
  // end.
  std::string_view opening;
  std::string_view first_name, first_ddl;
  std::string_view second_name, second_ddl;
  std::string_view index1, index2;
  std::string_view closing;
};

// Nothing is looked up first: whether an existing table is passed over rests on the DDL's own
// text, and the "created" line is logged whenever that DDL succeeds. The indexes wait for both
// tables, since an index cannot be made on a table that is missing.
StepResult run_table_pair_step(Connection& c, const TablePairStep& s) {
  mlog("{}", s.opening);
  for (auto [name, ddl] : {std::pair{s.first_name, s.first_ddl}, std::pair{s.second_name, s.second_ddl}}) {
    if (auto r = exec_or(c, ddl, fmt::format("Failed to create {}: ", name)); !r) return r;
    mlog("✅ Table '{}' created", name);
  }
  for (auto sql : {s.index1, s.index2}) {
    if (auto r = exec_or(c, sql, "Failed to create index: "); !r) return r;
  }
  mlog("{}", s.closing);
  return {};
}

// The two indexes serve the two directions of the link table: the projects of one collection, and
// the collections of one project.
StepResult step_project_collections(Connection& c, const MigrationServices&) {
  return run_table_pair_step(
      c, {"🔄 Starting migration v25: Creating project collections tables...", "project_user_collections",
          schema::kProjectUserCollections, "project_collection_members", schema::kProjectCollectionMembers,
          "CREATE INDEX IF NOT EXISTS idx_pcm_collection ON project_collection_members(collection_id)",
          "CREATE INDEX IF NOT EXISTS idx_pcm_project ON project_collection_members(project_id)",
          "✅ Migration v25 completed"});
}

// The same pair of directions as in step 25, here from a tag to its projects and from a project to
// its tags.
StepResult step_project_tags(Connection& c, const MigrationServices&) {
  return run_table_pair_step(c, {"🔄 Starting migration v26: Creating project tags tables...", "project_tags",
                                 schema::kProjectTags, "project_tag_assignments", schema::kProjectTagAssignments,
                                 "CREATE INDEX IF NOT EXISTS idx_pta_tag ON project_tag_assignments(tag_id)",
                                 "CREATE INDEX IF NOT EXISTS idx_pta_project ON project_tag_assignments(project_id)",
                                 "✅ Migration v26 completed"});
}

// The trash flag on each asset, the per-type counts and the listing's sort indexes; the flag
// is set from the trash links before the triggers that keep it exist.
StepResult step_listing_keys(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v27: listing sort indexes and asset counts...");
  if (!column_exists(c, "assets", "in_trash")) {
    if (auto r = exec_or(c, schema::kAssetsInTrash, "Failed to add in_trash column: "); !r) return r;
  }
  // Runs even if the column was already there, so the flag matches the trash links when the
  // counting starts.
  if (auto r = exec_or(c, schema::kInTrashFromLinks, "Failed to mark trashed assets: "); !r) return r;
  if (auto r = exec_or(c, schema::kAssetTypeCounts, "Failed to create asset_type_counts: "); !r) return r;
  if (auto r = recount_asset_types(c); !r) return std::unexpected("Failed to count assets: " + r.error());
  // Made only after the marking and the count. Had they been there earlier, marking the trashed
  // assets would have fired them row by row against counts that were not filled yet. From here on
  // they carry each change on top of a full count.
  for (auto sql : schema::kTrashAndCountTriggers) {
    if (auto r = exec_or(c, sql, "Failed to create counting trigger: "); !r) return r;
  }
  // The sort indexes come after the flag is filled: built once over finished rows, they cost less
  // than being kept up to date while rows are marked.
  for (auto sql : schema::kListingSortIndexes) {
    if (auto r = exec_or(c, sql, "Failed to create index: "); !r) return r;
  }
  mlog("✅ Migration v27 completed");
  return {};
}

// The type and name index, the per-collection counts and the filed counts, counted from the
// links before the triggers that keep them exist.
StepResult step_collection_counts(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v28: type and name index, collection and filed counts...");
  if (auto r = exec_or(c, schema::kTypeNameIndex, "Failed to create index: "); !r) return r;
  // Each count table is made and filled in turn, and the triggers of both follow at the end. A
  // change made by a trigger during the fill would be counted a second time.
  if (auto r = exec_or(c, schema::kCollectionTypeCounts, "Failed to create collection_type_counts: "); !r) return r;
  if (auto r = recount_collection_types(c); !r) return std::unexpected("Failed to count collections: " + r.error());
  if (auto r = exec_or(c, schema::kFiledTypeCounts, "Failed to create filed_type_counts: "); !r) return r;
  if (auto r = recount_filed_types(c); !r) return std::unexpected("Failed to count filed assets: " + r.error());
  // The spans give both lists one type whatever their lengths, so that a single loop can go
  // through them.
  for (auto group : {std::span<const std::string_view>(schema::kCollectionCountTriggers),
                     std::span<const std::string_view>(schema::kFiledCountTriggers)})
    for (auto sql : group) {
      if (auto r = exec_or(c, sql, "Failed to create counting trigger: "); !r) return r;
    }
  mlog("✅ Migration v28 completed");
  return {};
}

// The per-asset package sizes, written from every asset's row before the triggers that mark
// later changes exist; the index follows the fill.
StepResult step_content_sizes(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v29: package sizes of the assets...");
  for (auto sql : {schema::kAssetContentSizes, schema::kContentSizesStale}) {
    if (auto r = exec_or(c, sql, "Failed to create package size table: "); !r) return r;
  }
  // The first fill uses the same path as later repairs: every asset is marked as stale, and
  // mend_content_sizes then works through the marks. With 1,000 assets that is 1,000 marks. OR
  // IGNORE passes over an asset that is marked already.
  if (auto r = exec_or(c, "INSERT OR IGNORE INTO content_sizes_stale (asset_id) SELECT id FROM assets",
                       "Failed to mark assets: ");
      !r)
    return r;
  if (auto r = mend_content_sizes(c); !r) return std::unexpected("Failed to write package sizes: " + r.error());
  // Building the index over the filled table sorts it once, where an index made earlier would have
  // to take in each size as it is written.
  if (auto r = exec_or(c, schema::kAssetContentSizesIndex, "Failed to create index: "); !r) return r;
  for (auto sql : schema::kContentSizeTriggers) {
    if (auto r = exec_or(c, sql, "Failed to create package size trigger: "); !r) return r;
  }
  mlog("✅ Migration v29 completed");
  return {};
}

// The type indexes of the other sort orders, beside the type and name index of step 28.
StepResult step_type_sort_indexes(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v30: type indexes of the listing's sort orders...");
  // These are the same statements that step 35 runs again, so a change to kTypeSortIndexes reaches
  // both steps.
  for (auto sql : schema::kTypeSortIndexes) {
    if (auto r = exec_or(c, sql, "Failed to create index: "); !r) return r;
  }
  mlog("✅ Migration v30 completed");
  return {};
}

// The per-tag counts, counted from the links before the triggers that keep them exist.
StepResult step_tag_counts(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v31: tag counts...");
  if (auto r = exec_or(c, schema::kTagAssetCounts, "Failed to create tag_asset_counts: "); !r) return r;
  if (auto r = recount_tags(c); !r) return std::unexpected("Failed to count tags: " + r.error());
  // Tag links added or removed from now on adjust the numbers counted above. An error in the
  // recount returns before this point, so no trigger is left to work on a table that was not
  // counted.
  for (auto sql : schema::kTagCountTriggers) {
    if (auto r = exec_or(c, sql, "Failed to create counting trigger: "); !r) return r;
  }
  mlog("✅ Migration v31 completed");
  return {};
}

// The kept total of the library's size and the triggers that drop it; the first statistics after
// the step sum the packages and keep the total.
StepResult step_library_size_total(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v32: kept library size...");
  if (auto r = exec_or(c, schema::kLibrarySizeTotal, "Failed to create library_size_total: "); !r) return r;
  // No recount is needed before these triggers, unlike in step 31: they drop the total instead of
  // adjusting it, so they are right even while no total is kept.
  for (auto sql : schema::kLibrarySizeTotalTriggers) {
    if (auto r = exec_or(c, sql, "Failed to create library size trigger: "); !r) return r;
  }
  mlog("✅ Migration v32 completed");
  return {};
}

// The list of the search-index rows a batch delete leaves, so that the start-up clean-up
// removes them without a look over the whole index.
StepResult step_fts_ghost_ids(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v33: search-index rows left by batch deletes...");
  // The list is made before its trigger, because a trigger that writes to a missing table makes
  // the statement that fires it fail.
  for (auto sql : {schema::kFtsGhostIds, schema::kFtsGhostIdsTrigger}) {
    if (auto r = exec_or(c, sql, "Failed to create the ghost id list: "); !r) return r;
  }
  mlog("✅ Migration v33 completed");
  return {};
}

// The journal of the long changes, so that a change cut short by a crash is undone at the next
// start instead of staying half done.
StepResult step_long_change_journal(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v34: journal of the long changes...");
  // The start-up undo runs after the last migration, so on a library that has only just reached
  // this version it already finds the tables.
  for (auto sql : {schema::kLongChanges, schema::kLongChangeLinks, schema::kLongChangeTags}) {
    if (auto r = exec_or(c, sql, "Failed to create the long change journal: "); !r) return r;
  }
  mlog("✅ Migration v34 completed");
  return {};
}

// The listing's sort indexes with the trash flag after the key instead of before it, remade one
// by one with a line for each: a library of a million assets takes some seconds per index. Then
// the kept number of memberships, counted before the triggers that keep it exist.
StepResult step_flag_after_key(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v35: the listing's sort indexes hold the trash flag after the key, the number of "
       "memberships is kept...");
  // Holds the CREATE statements of steps 27, 28 and 30 in one row. The position counts: entry i
  // below is paired with entry i of kFlagFirstSortIndexes, so neither list can be reordered alone.
  // The single type and name index is wrapped as a span of one.
  std::vector<std::string_view> made;
  for (auto group : {std::span<const std::string_view>(schema::kListingSortIndexes),
                     std::span<const std::string_view>(&schema::kTypeNameIndex, 1),
                     std::span<const std::string_view>(schema::kTypeSortIndexes)})
    made.insert(made.end(), group.begin(), group.end());
  // Each index is sorted in memory up to the cache's size before it is written.
  ChangeCache cache(c);
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < made.size(); ++i) {
    // The list of old indexes may be shorter than the list of new ones. With 8 old and 10 new,
    // positions 0 to 7 drop and create, and 8 and 9 only create.
    if (i < schema::kFlagFirstSortIndexes.size()) {
      if (auto r = exec_or(c, fmt::format("DROP INDEX IF EXISTS {}", schema::kFlagFirstSortIndexes[i]),
                           "Failed to drop index: ");
          !r)
        return r;
    }
    // The old index is dropped just before its successor is made, so the pages it frees can be
    // used again and the two full sets do not stand in the file side by side.
    if (auto r = exec_or(c, made[i], "Failed to create index: "); !r) return r;
    // The time runs from the start of the loop and not from the last index: three indexes of 2 s
    // each print 2.0, 4.0 and 6.0. The steady clock keeps it right if the system's time is changed
    // meanwhile.
    mlog("⏳ Listing index {} of {} made ({:.1f} s)", i + 1, made.size(),
         std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  for (auto sql : {schema::kMembershipTotal}) {
    if (auto r = exec_or(c, sql, "Failed to create membership_total: "); !r) return r;
  }
  // The table has to exist to take the number, and the triggers below have to come after it, or
  // memberships changed in between would be added to a number that was never counted.
  if (auto r = recount_memberships(c); !r) return std::unexpected("Failed to count memberships: " + r.error());
  for (auto sql : schema::kMembershipTotalTriggers) {
    if (auto r = exec_or(c, sql, "Failed to create counting trigger: "); !r) return r;
  }
  mlog("✅ Migration v35 completed");
  return {};
}

// The listing's sort indexes without the trash flag, remade one by one with a line for each (a
// library of a million assets takes a second or two per index), and what the views tell their
// rows apart by instead: the index of the trashed ids and the trash's stamp with its triggers.
StepResult step_trash_set(Connection& c, const MigrationServices&) {
  mlog("🔄 Starting migration v36: the listing's sort indexes hold no trash flag, the trashed assets are "
       "read as a set...");
  for (auto sql : {schema::kTrashStamp, schema::kTrashStampFirst, schema::kTrashedIndex}) {
    if (auto r = exec_or(c, sql, "Failed to create the trash's set: "); !r) return r;
  }
  // As in the steps before, the triggers follow once everything they work on is in place.
  for (auto sql : schema::kTrashStampTriggers) {
    if (auto r = exec_or(c, sql, "Failed to create the trash's stamp trigger: "); !r) return r;
  }
  // Has to be a named local that lasts to the end of the step, because the index builds in the
  // loop below are what it is for.
  ChangeCache cache(c);
  const auto started = std::chrono::steady_clock::now();
  // The loop counts over the new list and reads the old one at the same position, with no check as
  // in step 35. kFlagAfterKeySortIndexes therefore has to be at least as long, and in the same
  // order. It holds bare index names for the DROP, while kKeySortIndexes holds whole CREATE
  // statements.
  for (std::size_t i = 0; i < schema::kKeySortIndexes.size(); ++i) {
    if (auto r = exec_or(c, fmt::format("DROP INDEX IF EXISTS {}", schema::kFlagAfterKeySortIndexes[i]),
                         "Failed to drop index: ");
        !r)
      return r;
    if (auto r = exec_or(c, schema::kKeySortIndexes[i], "Failed to create index: "); !r) return r;
    mlog("⏳ Listing index {} of {} made ({:.1f} s)", i + 1, schema::kKeySortIndexes.size(),
         std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  mlog("✅ Migration v36 completed");
  return {};
}

// One entry for each version from 2 to 36, which makes 36 - 2 + 1 = 35. A new step goes at the end
// with the next number, and the array's size and kSchemaVersionLatest go up with it. Entries
// already here should keep their numbers and order, since later steps rely on what earlier ones
// leave.
constexpr std::array<Step, 35> kSteps{{
    {2, "Added source_rel_path column to assets", step_source_rel_path},
    {3, "Added initial_collection_created flag to projects", step_initial_collection_created},
    {4, "Added deleted column to tags", step_tags_deleted},
    {5, "Added FTS5 search index", step_fts_created},
    {6, "Added collections column to FTS5 index", step_fts_collections},
    {7, "Added preview_count column to assets", step_preview_count},
    {8, "Added cover_path column to collections", step_cover_path},
    {9, "Added smart metadata columns", step_smart_metadata},
    {10, "Added description column and updated FTS", step_description},
    {11, "Added project cache fields", step_project_cache},
    {12, "Created project_sources table", step_project_sources},
    {13, "Fixed FTS triggers to prevent double-delete corruption", step_fts_system_flags},
    {14, "Switched to Standard FTS5 for auto-repair capability", step_standard_fts},
    {15, "Added meta_dir_rel column to assets", step_meta_dir_rel},
    {16, "Added project collection cleanup trigger", step_collection_cleanup_trigger},
    {17, "Fixed assets_ad trigger with system_flags check for batch delete", step_guard_assets_ad},
    {18, "Added soft delete columns and project locks table", step_soft_delete},
    {19, "Added preview_path to projects", step_project_preview_column},
    {20, "Populated project preview paths", step_project_previews},
    {21, "Add index for collections.updated_at", step_collections_updated_at, OnFailure::PassOn},
    {22, "Added structured asset metadata columns and backfill", step_structured_metadata},
    {23, "Dropped json_data column", step_drop_json_data},
    {24, "Added is_favorite to projects", step_is_favorite},
    {25, "Created project collections tables", step_project_collections},
    {26, "Created project tags tables", step_project_tags},
    {27, "Added listing sort indexes, the trash flag and asset counts", step_listing_keys},
    {28, "Added the type and name listing index, collection and filed counts", step_collection_counts},
    {29, "Added the package sizes of the assets", step_content_sizes},
    {30, "Added the type listing indexes of the other sort orders", step_type_sort_indexes},
    {31, "Added the tag counts", step_tag_counts},
    {32, "Added the kept library size", step_library_size_total},
    {33, "Added the list of search-index rows left by batch deletes", step_fts_ghost_ids},
    {34, "Added the journal of the long changes", step_long_change_journal},
    {35, "Moved the trash flag after the key in the listing's sort indexes and kept the number of memberships",
     step_flag_after_key},
    {36, "Took the trash flag out of the listing's sort indexes and read the trashed assets as a set", step_trash_set},
}};

// Stops the build when a step is added without raising the constant, or the other way round. It
// compares the last entry only, so a gap or a swapped pair further up would not be noticed.
static_assert(kSteps.back().version == kSchemaVersionLatest);

}  // namespace

// The span points into a constant with static storage, so a caller may keep it for as long as the
// program runs.
std::span<const Step> steps() { return kSteps; }

bool column_exists(Connection& c, std::string_view table, std::string_view column) {
  auto n = c.query_int64(fmt::format("SELECT COUNT(*) FROM pragma_table_info('{}') WHERE name='{}'", table, column));
  return n && *n > 0;
}

}  // namespace orlix::db::migration
