/*
 * Copies the package files of chosen assets and of their dependencies from source projects into a
 * target project's Content folder. load_import_sources reads the records and project paths,
 * plan_import turns object paths into jobs, and run_import tries the package extensions for each
 * job; find_import_conflicts walks the same path sets beforehand to name what already exists. A
 * relative path must pass guarded_components before it is used on disk, and target folders are
 * reached by descriptors opened from Content. A plan fails as a whole, but in a run a failed job
 * is recorded and the next one goes on.
 */
#include "unreal/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <span>

#include "db/sql.hpp"
#include "library/asset_details.hpp"
#include "library/asset_loader.hpp"
#include "paths/windows_form.hpp"
#include "platform/dir_fd.hpp"
#include "platform/file_copy.hpp"
#include "platform/file_ops.hpp"
#include "registry/registration.hpp"
#include "util/ascii.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"
#include "util/short_id.hpp"
#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace orlix::unreal {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGame = "/Game/";
// Dependency blocks are a few levels deep; anything deeper is not the exporter's.
constexpr int kDependencyDepth = 64;
// Caps each logged list; the remainder is given as a number only.
constexpr std::size_t kListedLines = 20;

// Stays at the maximum instead of wrapping round to 0, which would report a huge import as a tiny
// one.
void saturating_add(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

std::uint32_t saturating_size(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

constexpr std::string_view kOutside = "the folder leads outside the target Content folder";
// A temporary name is the final file name, this mark and an id of the length below. run_import
// builds it and is_import_temp takes it apart, so both depend on these two constants.
constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempIdLength = 8;

// The `Content` folder, the anchor every folder and file of the target is reached from: opened
// once (made first when it is missing), links on its own path followed like the project's.
class ContentFolder {
 public:
  explicit ContentFolder(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }

  // Whether `open` makes the folder when it is missing, or fails.
  enum class IfMissing { Fail, Make };

  std::expected<int, std::string> open(IfMissing if_missing) {
    // The folder is opened once, after which `if_missing` no longer matters. The number returned
    // is borrowed from fd_: callers must not close it or use it after this object is gone.
    if (fd_) return fd_->get();
    auto fd = platform::open_dir(root_);
    // Only a missing folder is made; a refused permission, say, is reported. A failed open is not
    // remembered, so the next call tries again.
    if (!fd && if_missing == IfMissing::Make && fd.error() == std::errc::no_such_file_or_directory) {
      std::error_code ec;
      fs::create_directories(root_, ec);
      if (ec) return std::unexpected(ec.message());
      fd = platform::open_dir(root_);
    }
    if (!fd) return std::unexpected(fd.error().message());
    fd_ = std::move(*fd);
    return fd_->get();
  }

 private:
  std::string root_;
  std::optional<platform::DirFd> fd_;
};

// The text of a failure to reach a folder below `Content`: a link (or a file) on the way is
// a folder leading out.
std::string folder_failure(const std::error_code& ec) {
  // ELOOP and ENOTDIR are what the system reports when a component opened without following links
  // is a link or not a folder.
  if (ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory) return std::string(kOutside);
  return ec.message();
}

std::span<const std::string> folder_components(const std::vector<std::string>& components) {
  // Needs at least one component, or the subtraction would wrap; guarded_components never returns
  // fewer. {"Props", "Rock"} gives {"Props"}, and {"Rock"} gives none, meaning Content itself. The
  // span points into the vector, which must outlive it.
  return std::span(components).first(components.size() - 1);
}

// Whether a name is one of the import's own temporary files: a package file's name, the mark
// and a short id.
bool is_import_temp(std::string_view name) {
  // Mark and id take 5 + 8 = 13 bytes, so a name of 13 or fewer has no room for a file name; this
  // also keeps the substr calls below in range.
  if (name.size() <= kTempMark.size() + kTempIdLength) return false;
  const std::string_view id = name.substr(name.size() - kTempIdLength);
  if (id.find_first_not_of(short_id::kAlphabet) != std::string_view::npos) return false;
  std::string_view rest = name.substr(0, name.size() - kTempIdLength);
  if (!rest.ends_with(kTempMark)) return false;
  rest.remove_suffix(kTempMark.size());
  for (const auto ext : kPackageExtensions) {
    // Asks for at least one character, a dot and a known package extension before the mark, so a
    // user's file that merely ends in the mark and an id is left alone.
    if (rest.size() > ext.size() + 1 && rest.ends_with(ext) && rest[rest.size() - ext.size() - 1] == '.') return true;
  }
  return false;
}

// Removes the temporary files an import cut short (a killed process) left in the folder. One
// import runs at a time, so none of them is being written.
void sweep_import_temps(int folder, const std::string& folder_shown) {
  auto names = platform::list_dir(folder);
  // Cleaning up is optional: a folder that cannot be listed or a file that cannot be removed does
  // not fail the import.
  if (!names) return;
  for (const auto& name : *names) {
    // The kind is checked as well as the name, so a folder or link that happens to be named this
    // way stays.
    if (!is_import_temp(name) || platform::entry_kind_at(folder, name) != platform::EntryKind::File) continue;
    if (::unlinkat(folder, name.c_str(), 0) == 0)
      log::out("[Import] 🧹 Removed a temporary file left by an interrupted import: {}",
               join_path_text(folder_shown, name));
  }
}

fs::path folder_of(const fs::path& root, const std::vector<std::string>& components) {
  fs::path folder = root;
  // The last component names the file and is left out. Writing `i + 1 <` instead of `size() - 1`
  // also copes with an empty vector.
  for (std::size_t i = 0; i + 1 < components.size(); ++i) folder /= components[i];
  return folder;
}

// The folder part of a text path: up to its last separator.
std::string folder_text(const std::string& path) {
  const auto pos = path.find_last_of("\\/");
  return pos == std::string::npos ? path : path.substr(0, pos);
}

}  // namespace

std::optional<std::string> normalize_game_object_path(std::string_view text) {
  const std::string_view trimmed = utf8::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  std::string out;
  out.reserve(trimmed.size() + 1);
  if (trimmed.front() != '/' && trimmed.front() != '\\') out.push_back('/');
  // Example: `Game\Props\Rock.Rock#1` gets a leading slash and forward slashes, passes the /Game/
  // test and loses its tail from '#', giving `/Game/Props/Rock.Rock`.
  for (char c : trimmed) out.push_back(c == '\\' ? '/' : c);
  // Case-sensitive, and the only filter for what may be imported: paths under other mounts, such
  // as /Engine/, end here.
  if (!out.starts_with(kGame)) return std::nullopt;
  if (const auto hash = out.find('#'); hash != std::string::npos) out.resize(hash);
  return out;
}

void collect_game_references(const Json& value, std::set<std::string>& out) {
  // An explicit stack replaces recursion, so nesting does not use up the call stack. It holds
  // pointers into `value`. Object keys are not looked at, only their values, and the visiting
  // order does not matter because the result is a set.
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      if (auto path = normalize_game_object_path(v->get_ref<const std::string&>())) out.insert(std::move(*path));
    } else if (v->is_array() || v->is_object()) {
      for (const auto& child : *v) pending.push_back(&child);
    }
  }
}

std::optional<std::string> object_path_to_relative_file(std::string_view text) {
  auto normal = normalize_game_object_path(text);
  if (!normal) return std::nullopt;
  // The prefix is removed as often as it leads: `/Game/Props/Rock.Rock` gives `Props/Rock.Rock`,
  // and a bare `/Game/` leaves nothing and is refused. The object name after the dot stays until
  // with_extension replaces it.
  std::string_view rest = *normal;
  while (rest.starts_with(kGame)) rest.remove_prefix(kGame.size());
  if (rest.empty()) return std::nullopt;
  // Shown to the user (the conflict question, the log) and joined to the Content folder: in
  // the platform's own form.
  std::string out(rest);
  for (char& c : out)
    if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
  return out;
}

std::string with_extension(std::string_view path, std::string_view extension) {
  const auto name_start = path.find_last_of("\\/");
  const std::size_t from = name_start == std::string_view::npos ? 0 : name_start + 1;
  // A dot counts only inside the last component: `Props/Rock.Rock` with "uasset" becomes
  // `Props/Rock.uasset`, while `My.Set/Rock` keeps its folder and becomes `My.Set/Rock.uasset`.
  const auto dot = path.rfind('.');
  std::string out(dot != std::string_view::npos && dot >= from ? path.substr(0, dot) : path);
  out += '.';
  out += extension;
  return out;
}

std::expected<std::vector<std::string>, std::string> guarded_components(std::string_view relative) {
  auto refuse = [&] { return std::unexpected(std::string(kTraversalMessage) + std::string(relative)); };
  // Absolute Windows forms are refused by their beginning; a leading slash is caught below as an
  // empty first part.
  if (relative.empty() || paths::starts_with_drive_letter(relative) || paths::is_share_form(relative)) return refuse();
  std::vector<std::string> components;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is closed like the others. A backslash
  // separates here even on Linux, so `..\Rock` is refused just like `../Rock`.
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size()) {
      const auto c = static_cast<unsigned char>(relative[i]);
      // Control characters include NUL, which would cut the name short in the C calls that take it
      // later.
      if (c < 0x20 || c == 0x7F) return refuse();
      if (c != '\\' && c != '/') continue;
    }
    const std::string_view part = relative.substr(start, i - start);
    // Refusing empty parts rules out leading, trailing and doubled separators. `Props/Rock.Rock`
    // gives two components, and success always means at least one.
    if (part.empty() || part == "." || part == "..") return refuse();
    components.emplace_back(part);
    start = i + 1;
  }
  return components;
}

std::expected<ImportSources, std::string> load_import_sources(db::Connection& conn,
                                                              const std::vector<std::int64_t>& asset_ids) {
  ImportSources sources;
  sources.records.reserve(asset_ids.size());
  for (const std::int64_t id : asset_ids) {
    auto record = library::load_asset_details(conn, id);
    // The first record that cannot be loaded ends the whole load, so an import never starts with
    // part of the selection.
    if (!record) return std::unexpected(fmt::format("Failed to load asset {}: {}", id, record.error()));
    sources.records.push_back(std::move(*record));
  }
  for (const auto& record : sources.records) {
    // Assets often share a project; its path is read once.
    if (sources.project_paths.contains(record.project_id)) continue;
    // The lambda gives ORLIX_TRY something to return from, so a database error can be wrapped
    // below with the project's id.
    auto path = [&]() -> std::expected<std::string, std::string> {
      auto row = ORLIX_TRY(db::sql::first_row(conn, "SELECT path FROM projects WHERE id = ?", record.project_id));
      return db::sql::text_column(row, 0);
    }();
    if (!path)
      return std::unexpected(fmt::format("Failed to load project path for id {}: {}", record.project_id, path.error()));
    sources.project_paths.emplace(record.project_id, std::move(*path));
  }
  return sources;
}

ObjectPathSets collect_import_object_paths(const std::vector<library::AssetRecord>& records) {
  ObjectPathSets sets;
  for (const auto& record : records) {
    // Creates the project's entry even when the record adds no path, so plan_import still checks
    // that project's folder. The set merges dependencies shared by several assets.
    auto& set = sets[record.project_id];
    if (auto path = normalize_game_object_path(record.path)) set.insert(std::move(*path));
    if (!record.dependency_paths_json) continue;
    auto parsed = strict_json::parse(
        *record.dependency_paths_json,
        {.max_depth = kDependencyDepth, .duplicates = strict_json::DuplicateKeys::KeepLast});
    // Dependency text that does not parse adds nothing, and the asset's own path is still
    // imported.
    if (parsed) collect_game_references(*parsed, set);
  }
  return sets;
}

std::string join_path_text(const std::string& base, std::string_view relative) {
  std::string out = base;
  // The base decides the separator: `/home/p` and "Content" give `/home/p/Content`, and a
  // Windows-style base gets a backslash. An empty base gives the relative part alone.
  if (!out.empty() && !out.ends_with('/') && !out.ends_with('\\')) out += paths::is_windows_style(base) ? '\\' : '/';
  out += relative;
  return out;
}

std::expected<std::string, std::string> target_content_root(const std::string& canonical_target) {
  auto folder = registry::project_folder_of(canonical_target);
  if (!folder) return std::unexpected("Failed to resolve Content folder for target project: " + canonical_target);
  return join_path_text(*folder, "Content");
}

ImportConflicts find_import_conflicts(const std::string& content_root, const ObjectPathSets& sets) {
  ImportConflicts result;
  ContentFolder content{content_root};
  for (const auto& [project_id, set] : sets) {
    for (const auto& object_path : set) {
      auto relative = object_path_to_relative_file(object_path);
      if (!relative) continue;
      // Counted before the checks below, so a path that is refused or whose folder is missing is
      // still part of the total.
      saturating_add(result.total_files);
      auto components = guarded_components(*relative);
      if (!components) continue;
      // Looking for conflicts must not change the target, so a missing Content folder is not made
      // and simply means that nothing is in the way.
      auto root = content.open(ContentFolder::IfMissing::Fail);
      if (!root) continue;
      auto folder = platform::open_dirs_at(*root, folder_components(*components));
      if (!folder) continue;
      for (const auto ext : kPackageExtensions) {
        // Whatever holds the name counts, a folder or link included, not only a regular file.
        if (platform::entry_kind_at(folder->get(), with_extension(components->back(), ext)) !=
            platform::EntryKind::Missing) {
          result.existing_files.push_back(*relative + "." + std::string(ext));
          // One entry per object path: the first extension found names the conflict, and the
          // others are not looked at.
          break;
        }
      }
    }
  }
  return result;
}

std::expected<void, std::string> check_import_target(const std::string& canonical_target) {
  struct stat st {};
  // Nine is the length of ".uproject"; testing the size first keeps the subtraction from wrapping
  // on a shorter path.
  const bool named = canonical_target.size() >= 9 &&
                     ascii::iequals(std::string_view(canonical_target).substr(canonical_target.size() - 9),
                                    ".uproject");
  if (!named || ::stat(canonical_target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected("Target project not found: " + canonical_target);
  return {};
}

std::expected<ImportPlan, std::string> plan_import(const std::string& canonical_target, const ImportSources& sources) {
  log::out("[Import] 📦 Завантажено деталей для {} асетів", sources.records.size());
  const ObjectPathSets sets = collect_import_object_paths(sources.records);
  ImportPlan plan;
  plan.canonical_target = canonical_target;
  plan.content_root = ORLIX_TRY(target_content_root(canonical_target));
  log::out("[Import] 🎯 Target Content root: {}", plan.content_root);

  for (const auto& [project_id, set] : sets) {
    log::out("[Import] 📌 Залежності для проекту {} ({} елементів):", project_id, set.size());
    std::size_t listed = 0;
    for (const auto& path : set) {
      // The counter is compared before it grows, so exactly 20 lines are printed; a set of 23
      // paths then reports 3 more.
      if (listed++ == kListedLines) break;
      log::out("   • {}", path);
    }
    if (set.size() > kListedLines) log::out("   ... ще {} шляхів", set.size() - kListedLines);
  }

  for (const auto& [project_id, set] : sets) {
    auto stored = sources.project_paths.find(project_id);
    // The source projects are all resolved before a job is made, so a single unknown or
    // unresolvable one refuses the plan while nothing has been copied.
    if (stored == sources.project_paths.end())
      return std::unexpected(fmt::format(
          "Source project id {} is missing path in database (assets referencing unknown project)", project_id));
    auto folder = registry::project_folder_of(stored->second);
    if (!folder)
      return std::unexpected(
          fmt::format("Failed to resolve Content root for source project (id {}): {}", project_id, stored->second));
    std::string root = join_path_text(*folder, "Content");
    std::size_t assets = 0;
    // The comparison adds 1 or 0, which counts this project's records.
    for (const auto& record : sources.records) assets += record.project_id == project_id;
    log::out("[Import] 📁 Source project {} -> Content root: {} ({} assets, {} dependencies)", project_id, root, assets,
             set.size());
    plan.source_roots.emplace(project_id, std::move(root));
  }

  for (const auto& [project_id, set] : sets) {
    for (const auto& path : set) {
      auto relative = object_path_to_relative_file(path);
      if (!relative) {
        log::out(
            "[Import] ⚠️ Неможливо перетворити шлях {} у відносний до Content",
            path);
        continue;
      }
      // A job names a file without a final extension; run_import puts each package extension in
      // its place. Within a project the jobs follow the sorted order of the set.
      plan.jobs.push_back({project_id, std::move(*relative)});
    }
  }
  log::out("[Import] 📝 Сформовано {} файлів для перевірки/копіювання", plan.jobs.size());
  for (std::size_t i = 0; i < plan.jobs.size() && i < kListedLines; ++i)
    log::out("[Import]    {:02}. project {} -> {}", i + 1, plan.jobs[i].project_id, plan.jobs[i].relative_path);
  if (plan.jobs.size() > kListedLines) log::out("[Import]    ... ще {} шляхів", plan.jobs.size() - kListedLines);
  return plan;
}

ImportResult run_import(const ImportPlan& plan, platform::ExistingTarget on_existing,
                        const std::function<void(const ImportProgress&)>& progress) {
  // One import at a time: each clears the temporary files of interrupted ones, never those of
  // another import still writing.
  // Held for a whole import.
  static std::mutex one_import;
  std::lock_guard lock(one_import);
  ImportResult result;
  const std::uint32_t total = saturating_size(plan.jobs.size());
  // Announces the total before the first job, with position 0 and no file name.
  progress({0, total, "", "copying"});
  ContentFolder content{plan.content_root};
  // Folders already swept in this run. A folder is swept once, before this run writes its first
  // temporary file there.
  std::set<std::string> swept;
  std::uint32_t current = 0;

  // The two lists run in parallel: the message at an index belongs to the file at the same index,
  // so they must only grow together.
  auto fail_job = [&](std::string entry, std::string message) {
    result.failed_files.push_back(std::move(entry));
    result.error_messages.push_back(std::move(message));
  };

  for (const auto& job : plan.jobs) {
    // A job ends in exactly one of four results, failed, copied, skipped or not found, so together
    // they add up to the attempts.
    saturating_add(result.total_files_attempted);
    saturating_add(current);
    progress({current, total, job.relative_path, "copying"});

    auto components = guarded_components(job.relative_path);
    if (!components) {
      log::err("[Import] 🚨 {}", components.error());
      fail_job(job.relative_path, components.error());
      continue;
    }
    auto root = plan.source_roots.find(job.project_id);
    if (root == plan.source_roots.end()) {
      std::string message = fmt::format("Missing source content root for project {} (task {})", job.project_id,
                                        job.relative_path);
      log::out("[Import] ⚠️ {}", message);
      fail_job(job.relative_path, std::move(message));
      continue;
    }

    const std::string source_base = join_path_text(root->second, job.relative_path);
    // The joined texts serve messages and the `swept` keys; the copy itself uses the source path
    // and the folder descriptor with a bare name.
    const std::string target_base = join_path_text(plan.content_root, job.relative_path);
    const fs::path source_folder = folder_of(fs::path(root->second), *components);
    // The target folder is reached from `Content` one component at a time without following a
    // link, every time: a folder exchanged for a link since the last job cannot redirect this one.
    std::optional<platform::DirFd> target_folder;
    bool copied_any = false, skipped_any = false;
    std::optional<std::string> failure;

    for (const auto ext : kPackageExtensions) {
      const std::string name = with_extension(components->back(), ext);
      const std::string source_text = with_extension(source_base, ext);
      const std::string target_text = with_extension(target_base, ext);
      const fs::path source = source_folder / name;
      // A package need not have a file for each extension, so a missing one is no failure; only a
      // job that finds none counts as not found.
      if (!platform::metadata_readable(source)) {
        log::out("[Import] ⏭️ Пропуск {} (файл не знайдено)", source_text);
        continue;
      }
      auto skip_existing = [&] {
        log::out("[Import] ⏭️ Пропуск {} (файл вже існує, overwrite=false)", target_text);
        skipped_any = true;
      };
      // Opened only once a source file has turned up, so a job with nothing to copy leaves no
      // empty folders in the target.
      if (!target_folder) {
        auto base = content.open(ContentFolder::IfMissing::Make);
        std::expected<platform::DirFd, std::string> folder = std::unexpected(base ? std::string() : base.error());
        if (base) {
          auto made = platform::make_dirs_at(*base, folder_components(*components));
          if (made)
            folder = std::move(*made);
          else
            folder = std::unexpected(folder_failure(made.error()));
        }
        if (!folder) {
          failure = fmt::format("Failed to create target directory {}: {}", folder_text(target_text), folder.error());
          break;
        }
        target_folder = std::move(*folder);
        if (swept.insert(folder_text(target_text)).second)
          sweep_import_temps(target_folder->get(), folder_text(target_text));
      }
      const int dir = target_folder->get();
      const auto existing = platform::entry_kind_at(dir, name);
      if (on_existing == platform::ExistingTarget::Keep && existing != platform::EntryKind::Missing) {
        skip_existing();
        continue;
      }
      // A read-only file is the user's word that it stays as it is.
      struct stat st {};
      // Reached with an existing file only when replacing is allowed, since Keep has already moved
      // on. The link itself would be examined, not what it points to.
      if (existing == platform::EntryKind::File && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          platform::is_read_only_mode(static_cast<fs::perms>(st.st_mode & 07777))) {
        failure = fmt::format("Failed to copy {} -> {}: the target file is read-only and was kept", source_text,
                              target_text);
        break;
      }
      const std::string temp = name + std::string(kTempMark) + short_id::generate(kTempIdLength);
      // `on_existing` is passed on because a file may appear between the check above and the
      // placing; TargetKept then counts as a skip.
      auto placed = platform::copy_file_into_place_at(source, dir, name, temp, on_existing);
      if (!placed) {
        failure = fmt::format("Failed to copy {} -> {}: {}", source_text, target_text, placed.error());
        // The remaining extensions are given up, but files already placed for this job stay in the
        // target.
        break;
      }
      if (*placed == platform::Placed::TargetKept) {
        skip_existing();
        continue;
      }
      log::out("[Import] ✅ Copied {} -> {}", source_text, target_text);
      copied_any = true;
    }

    // Failure outranks a copy, and a copy outranks a skip: one file copied and another kept counts
    // as copied, while one copied and another failed counts as failed.
    if (failure) {
      log::out("[Import] ❌ Завдання копіювання провалено: {}", source_base);
      fail_job(source_base, std::move(*failure));
    } else if (copied_any) {
      saturating_add(result.total_files_copied);
    } else if (skipped_any) {
      saturating_add(result.total_files_skipped);
    } else {
      log::out("[Import] ⚠️ No package file of {} in the source project", source_base);
      saturating_add(result.total_files_not_found);
    }
  }

  log::out("[Import] 📊 Результат копіювання: успішно {} / {}, пропущено {}, не знайдено {}, помилок {}",
           result.total_files_copied, result.total_files_attempted, result.total_files_skipped,
           result.total_files_not_found, result.failed_files.size());
  // Closes the progress with position equal to total. Skipped and missing files still end as
  // "done"; only failed jobs give "error".
  progress({total, total, "", result.failed_files.empty() ? "done" : "error"});
  return result;
}

}  // namespace orlix::unreal
