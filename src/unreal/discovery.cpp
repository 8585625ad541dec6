/*
 * Turns hints from launcher, manifest and editor files into a sorted list of project records.
 * discover_projects drives it: hints become either scan roots or directly named files, the roots
 * are pruned, grouped and walked, and both streams meet in UniqueFiles before records are built,
 * reduced to one per id and sorted. Parallel steps write to slots of their own and are joined in
 * index order, so they need no lock. The cancel flag is polled between steps, and partial results
 * are dropped once it is seen. A null flag also selects the plain mode, which logs statistics and
 * cannot end without a list.
 */
#include "unreal/discovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

#include <tbb/parallel_for.h>

#include "paths/path_key.hpp"
#include "paths/path_utils.hpp"
#include "paths/windows_form.hpp"
#include "platform/file_ops.hpp"
#include "platform/machine_roots.hpp"
#include "platform/mounts.hpp"
#include "registry/engine_version.hpp"
#include "registry/project_files.hpp"
#include "registry/registration.hpp"
#include "unreal/hint_sources.hpp"
#include "unreal/wine_paths.hpp"
#include "util/ascii.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/strict_json.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace orlix::unreal {

namespace fs = std::filesystem;

namespace {

// Compared with the whole name, so "build" is skipped while "Builds" is entered. The project walk
// and the asset count share this list; a change here shifts both.
constexpr std::array<std::string_view, 14> kSkippedFolderNames = {
    ".git",         ".hg",   ".svn",         ".vs",     ".vscode", ".idea", "Binaries", "Build", "DerivedDataCache",
    "Intermediate", "Saved", "node_modules", "Library", "Temp"};

// Counts the root as the first level: Root/A.uproject and Root/Game/Game.uproject are found,
// Root/Group/Game/Game.uproject is not.
constexpr unsigned kWalkDepth = 2;

// Relaxed order is enough because only the flag's own value is read; no other data is published
// through it.
bool cancelled(CancelView flag) { return flag != nullptr && flag->load(std::memory_order_relaxed); }

// One folder's listing: the project files it holds and the folders to enter.
void list_folder(const fs::path& dir, CancelView flag, std::vector<fs::path>& files, std::vector<fs::path>& subdirs) {
  // A folder that cannot be opened gives an empty listing, and an error midway keeps the entries
  // met so far; neither stops the rest of the walk.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (cancelled(flag)) return;  // entries met after the flag are not kept, and nothing more is entered
    std::error_code tec;
    // Links are not followed here: a linked folder is not entered, so a link back to a parent
    // cannot make a loop, and a linked project file is not taken.
    const fs::file_status st = it->symlink_status(tec);
    if (tec) continue;
    const std::string name = it->path().filename().string();
    if (fs::is_directory(st)) {
      if (!(utf8::is_valid(name) && is_skipped_folder_name(name))) subdirs.push_back(it->path());
    } else if (!fs::is_symlink(st) && is_uproject_name(name)) {
      files.push_back(it->path());
    }
  }
}

// Lists one folder, then enters its subfolders in parallel with one level less. With depth_left 2
// the folder and its direct subfolders are listed; the subfolders arrive with 1 and stop after
// their own listing.
void walk_level(const fs::path& dir, unsigned depth_left, CancelView flag, std::vector<fs::path>& out) {
  std::vector<fs::path> subdirs;
  list_folder(dir, flag, out, subdirs);
  if (depth_left <= 1 || subdirs.empty() || cancelled(flag)) return;
  std::vector<std::vector<fs::path>> found(subdirs.size());
  tbb::parallel_for(std::size_t{0}, subdirs.size(),
                    [&](std::size_t i) { walk_level(subdirs[i], depth_left - 1, flag, found[i]); });
  for (auto& f : found) out.insert(out.end(), std::make_move_iterator(f.begin()), std::make_move_iterator(f.end()));
}

// Follows links, unlike the entries inside a walk: a scan root that is itself a link to a folder
// is walked.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// File systems whose files live on another machine: their roots share one walker.
bool is_network_fs_type(std::string_view type) {
  return type == "nfs" || type == "nfs4" || type == "cifs" || type == "smb3" || type == "fuse.sshfs" || type == "9p";
}

}  // namespace

bool is_skipped_folder_name(std::string_view name) {
  return std::ranges::any_of(kSkippedFolderNames, [&](std::string_view s) { return ascii::iequals(name, s); });
}

// The suffix alone is 9 bytes, so a file named just ".uproject" passes. Mixed case such as
// "Game.UProject" does not pass here, but a hint naming that file is still accepted by
// discover_projects, which lowers the extension first.
bool is_uproject_name(std::string_view name) {
  return name.size() >= 9 && (name.ends_with(".uproject") || name.ends_with(".UPROJECT")) && utf8::is_valid(name);
}

// Works on the text alone: links and ".." parts are not resolved. For example "/a/b/", "/a/./b",
// "/a/b/c" and "/a/bc" give "/a/b" and "/a/bc": the first two become equal, the third lies under
// them, and "bc" is a different component from "b". Without this step, nested roots would have the
// same folders walked twice.
std::vector<fs::path> prune_scan_roots(std::vector<fs::path> roots) {
  // Component-wise: "." parts and repeated or trailing separators do not count.
  for (auto& r : roots) {
    fs::path clean;
    for (const auto& part : r)
      if (part != "." && !part.empty()) clean /= part;
    r = clean;
  }
  // Sorting comes before unique, which drops only neighbouring duplicates. The duplicates have to
  // go here because lies_under does not hold between equal paths, so the filter below would keep
  // both.
  std::stable_sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  auto lies_under = [](const fs::path& a, const fs::path& b) {  // b is a proper prefix of a
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai)
      if (ai == a.end() || *ai != *bi) return false;
    // Equal paths answer false, which lets a root be compared with itself without being dropped.
    return ai != a.end();
  };
  std::vector<fs::path> kept;
  for (const auto& r : roots)
    if (std::ranges::none_of(roots, [&](const fs::path& other) { return lies_under(r, other); })) kept.push_back(r);
  return kept;
}

// For example "\\srv\share" gives "\\NETWORK" and "D:\Games" gives "D:". The two are characters,
// not bytes, so a multi-byte character is not cut in half.
std::string scan_root_group(const std::string& root_text) {
  const std::string text = utf8::lossy_per_invalid_part(root_text);
  if (text.starts_with("\\\\") || text.find("\\UNC\\") != std::string::npos) return "\\\\NETWORK";
  return std::string(utf8::prefix_chars(text, 2));
}

// Windows-style text and roots that stat cannot reach fall back to the text rule. The "dev:"
// prefix keeps device numbers apart from those text keys.
std::string root_group_key(const fs::path& root) {
  const std::string text = root.string();
  if (paths::is_windows_style(text)) return scan_root_group(text);
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return scan_root_group(text);
  // Asked before the device number is used: two shares may have different devices, and would then
  // be walked at the same time instead of one after the other.
  if (is_network_fs_type(platform::mount_type_of(root.lexically_normal().string()))) return "\\\\NETWORK";
  return "dev:" + std::to_string(static_cast<unsigned long long>(st.st_dev));
}

std::vector<fs::path> walk_scan_root(const fs::path& root, unsigned max_depth) {
  std::vector<fs::path> out;
  if (max_depth == 0 || !is_folder(root)) return out;
  walk_level(root, max_depth, nullptr, out);
  return out;
}

// A root that is no folder, or a depth of 0, gives an empty list even when the flag is set; the
// caller has to check the flag itself.
std::optional<std::vector<fs::path>> walk_scan_root_cancellable(const fs::path& root, unsigned max_depth,
                                                                CancelView flag) {
  if (max_depth == 0 || !is_folder(root)) return std::vector<fs::path>{};
  if (cancelled(flag)) return std::nullopt;
  std::vector<fs::path> out;
  walk_level(root, max_depth, flag, out);
  // walk_level returns early without saying so when the flag is set, so its list may be partial.
  // This second look keeps such a list from passing as a full one.
  if (cancelled(flag)) return std::nullopt;
  return out;
}

// "\\?\UNC\srv\share" becomes "\\srv\share" and "\\?\C:\Games" becomes "C:\Games". The UNC form is
// tested first because it also starts with the shorter prefix and would end as "UNC\srv\share". A
// path without a prefix is returned with its own bytes, not the lossy text.
fs::path strip_extended_prefix(const fs::path& path) {
  const std::string text = utf8::lossy_per_invalid_part(path.string());
  if (text.size() > 7 && text.starts_with("\\\\?\\UNC\\")) return fs::path("\\\\" + text.substr(8));
  if (text.starts_with("\\\\?\\")) return fs::path(text.substr(4));
  return path;
}

// Counts .json files at every depth below the folder, apart from the id file, links and skipped
// folders. With a.json, b.JSON, orlix_id.json and Saved/c.json the answer is 2. An iteration error
// ends the count and the total so far is returned.
std::uint32_t count_link_data_assets(const fs::path& folder) {
  std::uint32_t count = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    const fs::file_status st = it->symlink_status(tec);
    if (tec) continue;
    const std::string name = it->path().filename().string();
    if (fs::is_directory(st)) {
      // The iterator enters a folder on its next increment, so continue alone would not keep it
      // out.
      if (utf8::is_valid(name) && is_skipped_folder_name(name)) it.disable_recursion_pending();
      continue;
    }
    if (fs::is_symlink(st) || name == "orlix_id.json" || name.size() < 5) continue;
    if (!(name.ends_with(".json") || name.ends_with(".JSON")) || !utf8::is_valid(name)) continue;
    if (count < UINT32_MAX) ++count;
  }
  return count;
}

// Gives none only when the path is not a regular file. A file whose JSON does not parse still
// gives a record, just without an id.
std::optional<ScannedProject> build_scanned_project(const fs::path& uproject) {
  std::error_code ec;
  if (!fs::is_regular_file(uproject, ec)) return std::nullopt;
  const fs::path path = strip_extended_prefix(uproject);
  ScannedProject p;
  p.path = path.string();
  const std::string stem = path.stem().string();
  // A stem that is not valid UTF-8 is replaced as a whole, while the path keeps its bytes and
  // still leads to the file.
  p.name = stem.empty() || !utf8::is_valid(stem) ? "Unknown" : stem;
  p.engine_version = registry::read_uproject_engine_version(p.path);
  if (auto text = registry::read_text_file(p.path)) {
    // When a key is repeated the last one counts, so a second ProjectId overrides the first. An id
    // that is not accepted text is treated as absent, and the record then takes no part in the
    // dedup by id.
    auto doc = strict_json::parse(*text, {.max_depth = 128, .duplicates = strict_json::DuplicateKeys::KeepLast});
    if (doc && doc->is_object()) {
      auto orlix = doc->find("Orlix");
      if (orlix != doc->end() && orlix->is_object()) {
        auto id = orlix->find("ProjectId");
        if (id != orlix->end() && id->is_string() && uuid::is_accepted_text(id->get_ref<const std::string&>()))
          p.uuid = id->get<std::string>();
      }
    }
  }
  const fs::path link = registry::link_data_folder(path.parent_path());
  p.has_orlix_link = registry::link_data_has_content(link.string());
  if (fs::exists(fs::symlink_status(link, ec)) && !ec) p.orlix_asset_count = count_link_data_assets(link);
  if (p.uuid || p.has_orlix_link)
    log::out("[UE Scanner] 🎯 Project: {} (UUID: {}, assets: {}) at {}", p.name, p.uuid.value_or("none"),
             p.orlix_asset_count, utf8::lossy_per_invalid_part(p.path));
  return p;
}

// Keeps the best copy of each id; records without an id pass through unmerged and come last. With
// a network copy of 9 assets and local copies of 2 and 5, the local one with 5 stays: locality is
// compared before the count. On a full tie the stable sort leaves the earlier record first, so
// input order decides.
std::vector<ScannedProject> dedupe_projects_by_uuid(std::vector<ScannedProject> records) {
  std::vector<ScannedProject> plain;
  // The hash map has no useful order, so the ids are remembered as first seen to give the same
  // output for the same input.
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<ScannedProject>> groups;
  for (auto& r : records) {
    if (!r.uuid) {
      plain.push_back(std::move(r));
      continue;
    }
    auto [it, fresh] = groups.try_emplace(*r.uuid);
    if (fresh) order.push_back(*r.uuid);
    it->second.push_back(std::move(r));
  }
  std::vector<ScannedProject> out;
  for (const auto& id : order) {
    auto& group = groups[id];
    if (group.size() > 1) {
      // Local copies before network ones, then the copy with more exported assets.
      std::stable_sort(group.begin(), group.end(), [](const ScannedProject& a, const ScannedProject& b) {
        const bool an = paths::is_network_path(a.path);
        const bool bn = paths::is_network_path(b.path);
        if (an != bn) return !an;
        return a.orlix_asset_count > b.orlix_asset_count;
      });
      std::string removed;
      for (std::size_t i = 1; i < group.size(); ++i) removed += (i > 1 ? ", " : "") + quoted_path(group[i].path);
      log::out("[UE Scanner] 🔗 UUID dedup '{}' ({}): kept {}, removed {} duplicates: [{}]", group[0].name, id,
               utf8::lossy_per_invalid_part(group[0].path), group.size() - 1, removed);
    }
    out.push_back(std::move(group[0]));
  }
  for (auto& r : plain) out.push_back(std::move(r));
  return out;
}

// Lowers each name and path once instead of at every comparison. The index is the last key, so
// records with equal keys keep their input order although the sort is not stable. Records are
// moved only after sorting, and each index occurs once, so none is read after its move.
void sort_scanned_projects(std::vector<ScannedProject>& records) {
  if (records.size() < 2) return;
  struct Keyed {
    std::string name;
    std::string path;
    std::size_t index;
  };
  std::vector<Keyed> keys;
  keys.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    keys.push_back({paths::unicode_lower(records[i].name), paths::unicode_lower(records[i].path), i});
  std::ranges::sort(keys, [](const Keyed& a, const Keyed& b) {
    return std::tie(a.name, a.path, a.index) < std::tie(b.name, b.path, b.index);
  });
  std::vector<ScannedProject> sorted;
  sorted.reserve(records.size());
  for (const auto& k : keys) sorted.push_back(std::move(records[k.index]));
  records = std::move(sorted);
}

// The flag is read before each list, not after the last one, and an empty input never reads it.
// That is why discover_projects checks again after a successful gather.
std::optional<std::vector<fs::path>> gather_walk_results_unless_cancelled(std::vector<std::vector<fs::path>> lists,
                                                                          CancelView flag) {
  std::vector<fs::path> out;
  for (auto& list : lists) {
    if (cancelled(flag)) return std::nullopt;
    out.insert(out.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  }
  return out;
}

std::optional<std::vector<ScannedProject>> gather_projects_unless_cancelled(
    std::vector<std::optional<ScannedProject>> records, CancelView flag) {
  std::vector<ScannedProject> out;
  for (auto& r : records) {
    if (cancelled(flag)) return std::nullopt;
    // An empty slot is a file that gave no record, for example one deleted between the walk and
    // the build; it is passed over.
    if (r) out.push_back(std::move(*r));
  }
  return out;
}

namespace {

// Numbers for the log only. Hints are counted per file read, before the set merges them: one hint
// found in two files adds 2 here but 1 to the total of hints.
struct Counters {
  std::uint64_t launcher = 0, editor = 0, manifest = 0, default_root = 0, onedrive = 0;
};

// The walked and named files by path key. Two paths of one key are one project only when they
// are one file: Linux keeps Game/ and game/ apart.
class UniqueFiles {
 public:
  // Answers the stored path that `path` replaced, when it replaced one.
  std::optional<fs::path> put(const fs::path& path) {
    // The key only narrows the search; same_file decides. Paths with different keys are never
    // compared, so a slot holds more than one path when distinct files share a key.
    auto& slot = by_key_[paths::project_path_key(path.string())];
    for (auto& stored : slot) {
      if (stored == path || platform::same_file(stored, path)) {
        // The newer path takes the place of the stored one, so the order of put calls decides
        // which spelling survives.
        fs::path old = std::exchange(stored, path);
        return old;
      }
    }
    slot.push_back(path);
    return std::nullopt;
  }
  std::vector<fs::path> paths() const {
    // The set sorts the paths across slots, which fixes the order of the records built from them.
    std::set<fs::path> unique;
    for (const auto& [key, slot] : by_key_) unique.insert(slot.begin(), slot.end());
    return {unique.begin(), unique.end()};
  }

 private:
  std::map<std::string, std::vector<fs::path>> by_key_;
};

}  // namespace

std::optional<std::vector<ScannedProject>> discover_projects(const platform::MachineRoots* roots, CancelView flag) {
  const bool plain = flag == nullptr;
  if (cancelled(flag)) {
    log::out("[UE Scanner] ⚠️ Cancelled before start");
    return std::nullopt;
  }
  Counters counters;
  std::set<std::string> hints;
  std::set<fs::path> root_set;
  auto add_hints = [&](const std::vector<std::string>& found) { hints.insert(found.begin(), found.end()); };

  // 1. The launcher INI files remembered from the last search.
  std::vector<fs::path> cached;
  for (const fs::path& p : load_launcher_cache()) {
    if (cancelled(flag)) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) continue;
    // Kept before the file is read, so a remembered file that exists but yields no hints is still
    // passed to save_launcher_cache.
    cached.push_back(p);
    if (auto h = read_launcher_ini_hints(p)) {
      counters.launcher += h->size();
      add_hints(*h);
    }
  }
  if (cancelled(flag)) return std::nullopt;

  // 2, 3. The launcher INI files searched now; the cache keeps this search.
  std::vector<fs::path> found;
  if (roots) found = find_launcher_ini_files(*roots);
  for (const fs::path& p : found) {
    if (cancelled(flag)) return std::nullopt;
    if (auto h = read_launcher_ini_hints(p)) {
      if (plain) log::out("[UE Debug] 🧩 Hints from Launcher INI ({}): {}", quoted_path(p.string()), h->size());
      counters.launcher += h->size();
      add_hints(*h);
    }
  }
  // Reached only when the files above were gone through without seeing the flag; a scan cancelled
  // earlier saves nothing. The check comes after the save, so a cancel at this point still keeps
  // the finished search.
  save_launcher_cache(cached, found);
  if (cancelled(flag)) return std::nullopt;

  // 4. Install folders of the manifests.
  if (roots)
    for (const fs::path& dir : read_manifest_install_dirs(*roots)) {
      root_set.insert(dir);
      ++counters.manifest;
    }
  if (cancelled(flag)) return std::nullopt;

  // 5. The editor's history.
  if (roots)
    for (const fs::path& file : find_editor_settings_files(*roots)) {
      if (cancelled(flag)) return std::nullopt;
      if (auto h = read_editor_settings_hints(file)) {
        counters.editor += h->size();
        add_hints(*h);
      }
    }
  if (plain) log::out("[UE Debug] 📜 Hints from History (EditorSettings): {}", counters.editor);

  // 6. The default project folders.
  if (roots) {
    const DefaultRoots defaults = find_default_roots(*roots);
    if (defaults.documents) {
      root_set.insert(*defaults.documents);
      ++counters.default_root;
    }
    if (defaults.onedrive) {
      root_set.insert(*defaults.onedrive);
      ++counters.onedrive;
    }
  }
  if (cancelled(flag)) return std::nullopt;

  // 7. Hints that name a folder are roots; hints that name a project file are taken directly.
  // Hints written by Windows programs under Wine name host paths through the prefix.
  std::vector<fs::path> direct;
  const fs::path prefix = roots ? roots->wine_prefix : fs::path();
  for (const std::string& hint : hints) {
    auto host = host_path_of(prefix, hint);
    if (!host || host->empty()) continue;
    std::error_code ec;
    // Follows links, so a hint may name a link to a folder or to a project file. A hint whose
    // target cannot be examined is dropped without ending the scan.
    const fs::file_status st = fs::status(*host, ec);
    if (ec) continue;
    if (fs::is_directory(st))
      root_set.insert(*host);
    else if (fs::exists(st) && !fs::is_directory(st) && ascii::to_lower(host->extension().string()) == ".uproject")
      direct.push_back(*host);
  }

  // 8, 9. Prune and group the roots: one walker per file system.
  const std::vector<fs::path> pruned = prune_scan_roots({root_set.begin(), root_set.end()});
  std::map<std::string, std::vector<fs::path>> groups;
  for (const fs::path& r : pruned) groups[root_group_key(r)].push_back(r);
  if (cancelled(flag)) return std::nullopt;

  // 10. Walk the groups in parallel, each group's roots one after another.
  std::vector<const std::vector<fs::path>*> group_list;
  // The pointers refer into groups, which must not change until the walk is done. They give
  // parallel_for an index, which a map does not offer.
  for (const auto& [key, list] : groups) group_list.push_back(&list);
  std::vector<std::vector<fs::path>> walked_groups(group_list.size());
  tbb::parallel_for(std::size_t{0}, group_list.size(), [&](std::size_t g) {
    for (const fs::path& root : *group_list[g]) {
      if (plain) {
        auto files = walk_scan_root(root, kWalkDepth);
        walked_groups[g].insert(walked_groups[g].end(), files.begin(), files.end());
        continue;
      }
      if (cancelled(flag)) break;
      auto files = walk_scan_root_cancellable(root, kWalkDepth, flag);
      // Leaves only this group's task. Files already put in its slot do no harm, because the
      // gather below sees the flag and gives none.
      if (!files) break;
      walked_groups[g].insert(walked_groups[g].end(), files->begin(), files->end());
    }
  });
  auto walked = gather_walk_results_unless_cancelled(std::move(walked_groups), flag);
  if (!walked) return std::nullopt;
  if (cancelled(flag)) return std::nullopt;

  // 11-13. One path per project file; the form written in a configuration wins.
  const std::uint64_t raw = walked->size() + direct.size();
  UniqueFiles unique;
  for (const fs::path& w : *walked) {
    if (cancelled(flag)) return std::nullopt;
    // The prefix goes first so that a share is seen in its plain "\\srv\share" form. Walked shares
    // then take their mapped drive form when there is one.
    fs::path p = strip_extended_prefix(w);
    if (paths::is_network_path(p.string()))
      if (auto mapped = paths::convert_unc_to_mapped_drive(p.string())) p = *mapped;
    unique.put(p);
  }
  // Has to follow the loop over walked files: put lets the later path win, and this is what makes
  // the configured spelling replace the scanned one. These paths are not turned into mapped
  // drives.
  for (const fs::path& d : direct) {
    if (cancelled(flag)) return std::nullopt;
    const fs::path p = strip_extended_prefix(d);
    auto old = unique.put(p);
    if (plain && old && *old != p)
      log::out("[UE Scanner] 🔄 Replacing scanned path with config path: {} -> {}", quoted_path(old->string()),
               quoted_path(p.string()));
  }

  // 14. One record per file, built in parallel.
  const std::vector<fs::path> files = unique.paths();
  std::vector<std::optional<ScannedProject>> built(files.size());
  // Each record lands at its file's index, so the sorted path order survives the parallel build.
  // In the dedup that follows, copies equal in locality and asset count therefore resolve to the
  // first path in that order.
  tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    if (!cancelled(flag)) built[i] = build_scanned_project(files[i]);
  });
  auto records = gather_projects_unless_cancelled(std::move(built), flag);
  if (!records) return std::nullopt;
  if (cancelled(flag)) return std::nullopt;

  // 15, 16.
  std::vector<ScannedProject> kept = dedupe_projects_by_uuid(std::move(*records));
  if (cancelled(flag)) return std::nullopt;
  // Comes after the dedup, which moves records without an id to the end and would undo the order.
  sort_scanned_projects(kept);

  if (plain) {
    log::out("[UE Debug] 🏁 Statistics:");
    log::out("  - Total Hints (from configs): {}", hints.size());
    log::out("    - Launcher INI Hints: {}", counters.launcher);
    log::out("    - Editor Settings Hints: {}", counters.editor);
    log::out("    - Manifest Install Dirs: {}", counters.manifest);
    log::out("    - Default 'Unreal Projects' Dirs: {}", counters.default_root);
    log::out("    - OneDrive 'Unreal Projects' Dirs: {}", counters.onedrive);
    log::out("  - Raw .uproject files found: {}", raw);
    log::out("  - Unique .uproject files processed: {}", files.size());
    log::out("[UE Scanner] ✅ Знайдено {} проектів", kept.size());
  } else {
    log::out("[UE Scanner] ✅ Знайдено {} проектів (cancellable)", kept.size());
  }
  return kept;
}

std::vector<ScannedProject> scan_for_projects(const platform::MachineRoots& roots) {
  // The dereference relies on the null flag: each way to give none in discover_projects needs a
  // flag that is set.
  return *discover_projects(&roots, nullptr);
}

std::optional<std::vector<ScannedProject>> scan_for_projects_cancellable(const platform::MachineRoots& roots,
                                                                         CancelView flag) {
  // Stands in for a null flag so that the scan stays in the cancellable form, with its own closing
  // log line and no statistics, instead of turning into the plain one.
  static const std::atomic<bool> never{false};
  return discover_projects(&roots, flag != nullptr ? flag : &never);
}

std::vector<ScannedProject> scan_for_projects() {
  auto roots = platform::MachineRoots::from_environment();
  return *discover_projects(roots ? &*roots : nullptr, nullptr);
}

}  // namespace orlix::unreal
