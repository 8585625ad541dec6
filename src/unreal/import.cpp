#include "unreal/import.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "db/sql.hpp"
#include "library/asset_loader.hpp"
#include "paths/windows_form.hpp"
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
constexpr std::size_t kListedLines = 20;

void saturating_add(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

std::uint32_t saturating_size(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(n);
}

std::optional<std::string> real_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool within(const std::string& path, const std::string& base) {
  if (base == "/") return !path.empty() && path.front() == '/';
  return path == base || (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/');
}

// A `Content` folder and the test that a folder below it really lies inside it: the real path
// of the folder's nearest existing ancestor must stay under the real path of `Content`, so a
// link planted in `Content` is never followed out of it.
class ContentFolder {
 public:
  explicit ContentFolder(fs::path root) : root_(std::move(root)) {}

  const fs::path& root() const { return root_; }

  bool exists() {
    resolve();
    return real_.has_value();
  }

  bool inside(const fs::path& folder) {
    resolve();
    if (!real_) return false;
    if (auto it = known_.find(folder.native()); it != known_.end()) return it->second;
    for (fs::path p = folder;; p = p.parent_path()) {
      if (auto real = real_path(p)) {
        const bool ok = within(*real, *real_);
        if (p == folder) known_.emplace(folder.native(), ok);  // only whole, existing folders are kept
        return ok;
      }
      if (p == root_ || !p.has_relative_path() || p == p.parent_path()) return false;
    }
  }

  // Makes the folder with every missing ancestor, `Content` included, without going out.
  std::expected<void, std::string> make(const fs::path& folder) {
    std::error_code ec;
    if (!exists()) {
      fs::create_directories(root_, ec);
      if (ec) return std::unexpected(ec.message());
      resolved_ = false;
      if (!exists()) return std::unexpected(std::string("the Content folder cannot be resolved"));
    }
    constexpr const char* kOutside = "the folder leads outside the target Content folder";
    if (!inside(folder)) return std::unexpected(std::string(kOutside));
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    if (!inside(folder)) return std::unexpected(std::string(kOutside));
    return {};
  }

 private:
  void resolve() {
    if (resolved_) return;
    real_ = real_path(root_);
    resolved_ = true;
  }

  fs::path root_;
  bool resolved_ = false;
  std::optional<std::string> real_;
  std::unordered_map<std::string, bool> known_;
};

fs::path folder_of(const fs::path& root, const std::vector<std::string>& components) {
  fs::path folder = root;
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
  for (char c : trimmed) out.push_back(c == '\\' ? '/' : c);
  if (!out.starts_with(kGame)) return std::nullopt;
  if (const auto hash = out.find('#'); hash != std::string::npos) out.resize(hash);
  return out;
}

void collect_game_references(const Json& value, std::set<std::string>& out) {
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
  std::string_view rest = *normal;
  while (rest.starts_with(kGame)) rest.remove_prefix(kGame.size());
  if (rest.empty()) return std::nullopt;
  std::string out(rest);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::string with_extension(std::string_view path, std::string_view extension) {
  const auto name_start = path.find_last_of("\\/");
  const std::size_t from = name_start == std::string_view::npos ? 0 : name_start + 1;
  const auto dot = path.rfind('.');
  std::string out(dot != std::string_view::npos && dot >= from ? path.substr(0, dot) : path);
  out += '.';
  out += extension;
  return out;
}

std::expected<std::vector<std::string>, std::string> guarded_components(std::string_view relative) {
  auto refuse = [&] { return std::unexpected(std::string(kTraversalMessage) + std::string(relative)); };
  if (relative.empty() || paths::starts_with_drive_letter(relative) || paths::is_share_form(relative)) return refuse();
  std::vector<std::string> components;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size()) {
      const auto c = static_cast<unsigned char>(relative[i]);
      if (c < 0x20 || c == 0x7F) return refuse();
      if (c != '\\' && c != '/') continue;
    }
    const std::string_view part = relative.substr(start, i - start);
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
    if (!record) return std::unexpected(fmt::format("Failed to load asset {}: {}", id, record.error()));
    sources.records.push_back(std::move(*record));
  }
  for (const auto& record : sources.records) {
    if (sources.project_paths.contains(record.project_id)) continue;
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
    auto& set = sets[record.project_id];
    if (auto path = normalize_game_object_path(record.path)) set.insert(std::move(*path));
    if (!record.dependency_paths_json) continue;
    auto parsed = strict_json::parse(*record.dependency_paths_json,
                                     {.max_depth = kDependencyDepth, .duplicates = strict_json::DuplicateKeys::KeepLast});
    if (parsed) collect_game_references(*parsed, set);
  }
  return sets;
}

std::string join_path_text(const std::string& base, std::string_view relative) {
  std::string out = base;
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
  ContentFolder content{fs::path(content_root)};
  for (const auto& [project_id, set] : sets) {
    for (const auto& object_path : set) {
      auto relative = object_path_to_relative_file(object_path);
      if (!relative) continue;
      saturating_add(result.total_files);
      auto components = guarded_components(*relative);
      if (!components) continue;
      const fs::path folder = folder_of(content.root(), *components);
      if (!content.inside(folder)) continue;
      for (const auto ext : kPackageExtensions) {
        if (platform::metadata_readable(folder / with_extension(components->back(), ext))) {
          result.existing_files.push_back(*relative + "." + std::string(ext));
          break;
        }
      }
    }
  }
  return result;
}

std::expected<void, std::string> check_import_target(const std::string& canonical_target) {
  struct stat st {};
  const bool named = canonical_target.size() >= 9 &&
                     ascii::iequals(std::string_view(canonical_target).substr(canonical_target.size() - 9), ".uproject");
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
      if (listed++ == kListedLines) break;
      log::out("   • {}", path);
    }
    if (set.size() > kListedLines) log::out("   ... ще {} шляхів", set.size() - kListedLines);
  }

  for (const auto& [project_id, set] : sets) {
    auto stored = sources.project_paths.find(project_id);
    if (stored == sources.project_paths.end())
      return std::unexpected(fmt::format(
          "Source project id {} is missing path in database (assets referencing unknown project)", project_id));
    auto folder = registry::project_folder_of(stored->second);
    if (!folder)
      return std::unexpected(
          fmt::format("Failed to resolve Content root for source project (id {}): {}", project_id, stored->second));
    std::string root = join_path_text(*folder, "Content");
    std::size_t assets = 0;
    for (const auto& record : sources.records) assets += record.project_id == project_id;
    log::out("[Import] 📁 Source project {} -> Content root: {} ({} assets, {} dependencies)", project_id, root,
             assets, set.size());
    plan.source_roots.emplace(project_id, std::move(root));
  }

  for (const auto& [project_id, set] : sets) {
    for (const auto& path : set) {
      auto relative = object_path_to_relative_file(path);
      if (!relative) {
        log::out("[Import] ⚠️ Неможливо перетворити шлях {} у відносний до Content", path);
        continue;
      }
      plan.jobs.push_back({project_id, std::move(*relative)});
    }
  }
  log::out("[Import] 📝 Сформовано {} файлів для перевірки/копіювання", plan.jobs.size());
  for (std::size_t i = 0; i < plan.jobs.size() && i < kListedLines; ++i)
    log::out("[Import]    {:02}. project {} -> {}", i + 1, plan.jobs[i].project_id, plan.jobs[i].relative_path);
  if (plan.jobs.size() > kListedLines) log::out("[Import]    ... ще {} шляхів", plan.jobs.size() - kListedLines);
  return plan;
}

ImportResult run_import(const ImportPlan& plan, bool overwrite_existing,
                        const std::function<void(const ImportProgress&)>& progress) {
  ImportResult result;
  const std::uint32_t total = saturating_size(plan.jobs.size());
  progress({0, total, "", "copying"});
  ContentFolder content{fs::path(plan.content_root)};
  std::uint32_t current = 0;

  auto fail_job = [&](std::string entry, std::string message) {
    result.failed_files.push_back(std::move(entry));
    result.error_messages.push_back(std::move(message));
  };

  for (const auto& job : plan.jobs) {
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
      std::string message =
          fmt::format("Missing source content root for project {} (task {})", job.project_id, job.relative_path);
      log::out("[Import] ⚠️ {}", message);
      fail_job(job.relative_path, std::move(message));
      continue;
    }

    const std::string source_base = join_path_text(root->second, job.relative_path);
    const std::string target_base = join_path_text(plan.content_root, job.relative_path);
    const fs::path source_folder = folder_of(fs::path(root->second), *components);
    const fs::path target_folder = folder_of(content.root(), *components);
    bool copied_any = false, skipped_any = false;
    std::optional<std::string> failure;

    for (const auto ext : kPackageExtensions) {
      const std::string name = with_extension(components->back(), ext);
      const std::string source_text = with_extension(source_base, ext);
      const std::string target_text = with_extension(target_base, ext);
      const fs::path source = source_folder / name;
      const fs::path target = target_folder / name;
      if (!platform::metadata_readable(source)) {
        log::out("[Import] ⏭️ Пропуск {} (файл не знайдено)", source_text);
        continue;
      }
      auto skip_existing = [&] {
        log::out("[Import] ⏭️ Пропуск {} (файл вже існує, overwrite=false)", target_text);
        skipped_any = true;
      };
      if (!overwrite_existing && content.inside(target_folder) && platform::metadata_readable(target)) {
        skip_existing();
        continue;
      }
      if (auto made = content.make(target_folder); !made) {
        failure = fmt::format("Failed to create target directory {}: {}", folder_text(target_text), made.error());
        break;
      }
      const fs::path temp = target_folder / (name + ".tmp-" + short_id::generate(8));
      auto placed = platform::copy_file_into_place(
          source, target, temp, overwrite_existing ? platform::ExistingTarget::Replace : platform::ExistingTarget::Keep);
      if (!placed) {
        failure = fmt::format("Failed to copy {} -> {}: {}", source_text, target_text, placed.error());
        break;
      }
      if (*placed == platform::Placed::TargetKept) {
        skip_existing();
        continue;
      }
      log::out("[Import] ✅ Copied {} -> {}", source_text, target_text);
      copied_any = true;
    }

    if (failure) {
      log::out("[Import] ❌ Завдання копіювання провалено: {}", source_base);
      fail_job(source_base, std::move(*failure));
    } else if (copied_any) {
      saturating_add(result.total_files_copied);
    } else if (skipped_any) {
      saturating_add(result.total_files_skipped);
    }
  }

  log::out("[Import] 📊 Результат копіювання: успішно {} / {}, пропущено {}, помилок {}", result.total_files_copied,
           result.total_files_attempted, result.total_files_skipped, result.failed_files.size());
  progress({total, total, "", result.failed_files.empty() ? "done" : "error"});
  return result;
}

}  // namespace orlix::unreal
