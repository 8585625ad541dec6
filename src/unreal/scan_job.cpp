/*
 * Runs the two long jobs over a machine's projects: streaming them as events, and indexing them
 * into the database. Both start with project id upkeep on a pooled connection, then gather
 * projects from the given sources. The scan reports projects open in editors first and keeps their
 * path keys, so that the slower file system discovery does not report them again. Indexing uses
 * discovery alone and works through its projects one by one, turning a project's failure into a
 * result of its own so that the rest still run.
 */
#include "unreal/scan_job.hpp"

#include <system_error>

#include "db/pool.hpp"
#include "paths/path_key.hpp"
#include "paths/path_utils.hpp"
#include "registry/pending_writes.hpp"
#include "registry/registration.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlix::unreal {

namespace fs = std::filesystem;

namespace {

std::vector<OpenEditorProject> list_open_editors(const ScanSources& sources) {
  // A supplied function wins over the process table; with neither a function nor roots, no editor
  // counts as open.
  if (sources.open_editors) return sources.open_editors();
  if (sources.roots) return find_open_editor_projects(*sources.roots);
  return {};
}

std::vector<ScannedProject> discover_all(const ScanSources& sources) {
  // No cancel flag is passed, so the result is taken as present; `run_project_scan` does pass one
  // and reads an empty result as a cancellation.
  return *discover_projects(sources.roots ? &*sources.roots : nullptr, nullptr);
}

}  // namespace

ScanCandidate to_scan_candidate(ScannedProject project) {
  return ScanCandidate{std::move(project.name),           utf8::lossy_per_invalid_part(project.path),
                       std::move(project.engine_version), project.has_orlix_link,
                       project.orlix_asset_count,         "scanned"};
}

// The scan lower-cases discovered paths with the same function before looking them up here, so a
// change to how keys are made must be matched there. A share without a mapped drive keeps its
// original path as the key.
std::set<std::string> open_project_path_keys(const std::vector<OpenEditorProject>& open) {
  std::set<std::string> keys;
  for (const auto& p : open) {
    std::string path = p.path;
    if (paths::is_network_path(path))
      if (auto mapped = paths::convert_unc_to_mapped_drive(path)) path = *mapped;
    keys.insert(paths::unicode_lower(path));
  }
  return keys;
}

// The editor function stays empty, which sends `list_open_editors` to the roots' process table.
ScanSources machine_scan_sources() { return ScanSources{platform::MachineRoots::from_environment(), {}}; }

std::expected<void, std::string> run_project_scan(const ScanEmit& emit, const std::string& scan_id,
                                                  const std::atomic<bool>& flag, db::DbPool* pool,
                                                  const ScanSources& sources) {
  // Upkeep is optional for a scan: with no pool, or no connection to be had, it is skipped and the
  // scan goes on. The lease is confined to this block and is not held during the phases below.
  if (pool != nullptr) {
    if (auto lease = pool->get()) {
      const auto writes = registry::process_pending_uuid_writes(**lease);
      if (writes.success != 0 || writes.failed != 0)
        log::out("[Scanner] 📝 Pending UUID writes: {} success, {} failed", writes.success, writes.failed);
      const auto heal = registry::self_heal_project_uuids(**lease);
      if (heal.healed != 0 || heal.errors != 0)
        log::out("[Scanner] 🔧 Self-heal: checked={}, healed={}, errors={}", heal.checked, heal.healed, heal.errors);
    }
  }

  log::out("[Scanner] Phase 1: Scanning open projects...");
  const std::vector<OpenEditorProject> open = list_open_editors(sources);
  // Cancelling is a normal end: the listener gets the cancelled event and the caller a success.
  // This is the one place where the function reads the flag itself; later it is handed to
  // discovery.
  if (flag.load()) {
    emit(kScanCancelled.name(scan_id), nullptr);
    return {};
  }
  for (const auto& project : open) {
    std::string path = project.path;
    if (paths::is_network_path(path)) {
      log::out("[PathUtils] 🔄 Phase 1: Конвертую UNC шлях: {}", path);
      if (auto mapped = paths::convert_unc_to_mapped_drive(path)) {
        log::out("[PathUtils] ✅ Конвертовано в: {}", *mapped);
        path = *mapped;
      } else {
        log::out(
            "[PathUtils] ⚠️ Не вдалося конвертувати, використовую оригінал");
      }
    }
    // Uses the path after any share conversion, so the folder test, the asset count and the event
    // agree on one location.
    const fs::path link = registry::link_data_folder(fs::path(path).parent_path());
    std::error_code ec;
    const bool linked = fs::is_directory(link, ec);
    // Assets are counted only when the link folder exists; otherwise the count is 0.
    ScanCandidate candidate{project.name, utf8::lossy_per_invalid_part(path),         project.engine_version,
                            linked,       linked ? count_link_data_assets(link) : 0u, "open"};
    emit(kScanUpdate.name(scan_id), encode(candidate));
  }
  log::out("[Scanner] Phase 1 complete: {} open projects", open.size());
  // Built from the same list that was just sent, not from a new look at the editors, so an editor
  // opened or closed meanwhile cannot make a project appear twice or vanish.
  const std::set<std::string> sent = open_project_path_keys(open);

  log::out("[Scanner] Phase 2: Full filesystem scan with cancellation support...");
  auto found = discover_projects(sources.roots ? &*sources.roots : nullptr, &flag);
  // Open projects already sent stay valid for the listener; the cancelled event then takes the
  // place of the complete one.
  if (!found) {
    log::out("[Scanner] ⚠️ Scan cancelled during Phase 2");
    emit(kScanCancelled.name(scan_id), nullptr);
    return {};
  }
  std::size_t sent_count = 0;
  const std::size_t total = found->size();
  for (auto& project : *found) {
    // The path must be compared before the next line, which moves the project away.
    if (sent.contains(paths::unicode_lower(project.path))) continue;
    emit(kScanUpdate.name(scan_id), encode(to_scan_candidate(std::move(project))));
    ++sent_count;
  }
  // What was not sent was a duplicate: 10 found with 3 already open gives 7 additional and 3
  // skipped.
  log::out("[Scanner] Phase 2 complete: {} additional projects (skipped {} duplicates)", sent_count,
           total - sent_count);
  emit(kScanComplete.name(scan_id), nullptr);
  return {};
}

std::expected<std::vector<indexer::IndexResult>, std::string> index_all_projects_body(
    db::DbPool& pool, const indexer::AiHandles& ai, const ScanSources& sources,
    const indexer::IncrementalOptions& options, const std::function<void(const std::string& uproject)>& indexed) {
  // Failing to get a connection is the one error this function returns. The lease must outlive
  // `conn`, which refers into it, so it is held until the last project is done.
  auto lease = pool.get();
  if (!lease) return std::unexpected("Failed to get DB connection from pool: " + lease.error());
  db::Connection& conn = **lease;
  const auto writes = registry::process_pending_uuid_writes(conn);
  if (writes.success != 0 || writes.failed != 0)
    log::out("[Orlix] 📝 Pending UUID writes: {} success, {} failed", writes.success, writes.failed);
  const auto heal = registry::self_heal_project_uuids(conn);
  if (heal.healed != 0 || heal.errors != 0)
    log::out("[Orlix] 🔧 Self-heal: checked={}, healed={}, errors={}", heal.checked, heal.healed, heal.errors);

  const std::vector<ScannedProject> projects = discover_all(sources);
  log::out("[Orlix] 📂 Знайдено проектів: {}", projects.size());
  std::vector<indexer::IndexResult> results;
  std::uint64_t total = 0;
  for (const auto& p : projects) {
    // Both are needed: a link folder with no assets in it is skipped as well, and a skipped
    // project leaves no entry in the results.
    if (!(p.has_orlix_link && p.orlix_asset_count > 0)) {
      log::out("[Orlix] ⏭️  Пропуск {} - немає OrlixLink даних", p.name);
      continue;
    }
    log::out("[Orlix] 🔄 Індексація: {} ({} асетів)", p.name, p.orlix_asset_count);
    auto r = indexer::index_project_incremental(conn, p.path, p.name, p.engine_version, ai, options);
    if (r) {
      log::out("[Orlix] ✅ {} - skipped: {}, updated: {}, inserted: {}, deleted: {}", p.name, r->skipped, r->updated,
               r->inserted, r->deleted);
      // Counts assets written, not assets seen: 90 skipped, 4 updated, 6 inserted and 2 deleted
      // add 10.
      total += r->inserted + r->updated;
      if (indexed) indexed(p.path);
      results.push_back(std::move(*r));
    } else {
      log::out("[Orlix] ❌ {} - помилка: {}", p.name, r.error());
      // A failed project still gets an entry, with its name and the error text, but `indexed` is
      // not called for it.
      indexer::IndexResult failed;
      failed.project_name = p.name;
      failed.errors.push_back(r.error());
      results.push_back(std::move(failed));
    }
  }
  log::out("[Orlix] 🎉 Індексація завершена! Всього асетів: {}", total);
  return results;
}

}  // namespace orlix::unreal
