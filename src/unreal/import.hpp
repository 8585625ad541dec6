#pragma once
// Importing library assets into another project: which package files the selected assets and
// their "/Game/" dependencies stand for, where they lie under each `Content` folder, which of
// them the target has already, and the copy itself.
//
// Object paths come from exported files, so none may lead a read or a write outside a
// `Content` folder: a relative file path is split once into its components on "\" and "/",
// the guard checks those components, and the file operations use the same ones. The texts
// answered, emitted and logged keep the "\" form the mapping gives.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "db/connection.hpp"
#include "library/asset_record.hpp"
#include "platform/file_copy.hpp"
#include "unreal/events.hpp"
#include "unreal/open_editors.hpp"  // canonicalize_path_string
#include "util/json.hpp"
#include "util/record.hpp"

namespace orlix::unreal {

// The package files of one object path, tried in this order by every caller.
inline constexpr std::array<std::string_view, 5> kPackageExtensions{"uasset", "uexp", "ubulk", "umap", "udata"};

// --- records the page receives ---

struct ImportReadiness {
  std::string status;  // "ready", "projectClosed" or "pluginDisabled"
};
inline auto describe(std::type_identity<ImportReadiness>) {
  return record<ImportReadiness>("ImportReadiness", field("status", &ImportReadiness::status));
}

struct ImportConflicts {
  std::vector<std::string> existing_files;
  std::uint32_t total_files = 0;
};
inline auto describe(std::type_identity<ImportConflicts>) {
  return record<ImportConflicts>("ImportConflicts", field("existingFiles", &ImportConflicts::existing_files),
                                 field("totalFiles", &ImportConflicts::total_files));
}

struct ImportResult {
  std::uint32_t total_files_attempted = 0;
  std::uint32_t total_files_copied = 0;
  std::uint32_t total_files_skipped = 0;
  // Jobs with none of the package files in the source project: nothing there to copy.
  std::uint32_t total_files_not_found = 0;
  std::vector<std::string> failed_files;
  std::vector<std::string> error_messages;
};
inline auto describe(std::type_identity<ImportResult>) {
  return record<ImportResult>("ImportResult", field("totalFilesAttempted", &ImportResult::total_files_attempted),
                              field("totalFilesCopied", &ImportResult::total_files_copied),
                              field("totalFilesSkipped", &ImportResult::total_files_skipped),
                              field("totalFilesNotFound", &ImportResult::total_files_not_found),
                              field("failedFiles", &ImportResult::failed_files),
                              field("errorMessages", &ImportResult::error_messages));
}

// --- object paths ---

// A game path in its normal form: white space trimmed, "\" turned into "/", a leading "/"
// supplied, cut before the first "#"; none unless it starts "/Game/" (exact case).
std::optional<std::string> normalize_game_object_path(std::string_view text);

// Adds every text found in the value, at any depth (array elements, object member values;
// member names are never looked at), that normalises to a game path. Walks without recursion.
void collect_game_references(const Json& value, std::set<std::string>& out);

// The path relative to a `Content` folder: the normal form without every leading "/Game/",
// "/" turned into the platform's separator; none when nothing is left or the text is no game path. The object
// name's dotted suffix stays.
std::optional<std::string> object_path_to_relative_file(std::string_view text);

// The final name's extension set: the text after its last dot replaced, or "." and the
// extension appended when the final name (after the last "\" or "/") has no dot.
std::string with_extension(std::string_view path, std::string_view extension);

inline constexpr std::string_view kTraversalMessage =
    "Security warning: Path traversal attempt detected in asset path: ";

// The components of a relative file path, split on "\" and "/". Refused, with the traversal
// message, when the path is empty, starts with a drive ("X:") or a share ("\\"), or has an
// empty, "." or ".." component, a NUL or another control character: none of these may name a
// file under a `Content` folder.
std::expected<std::vector<std::string>, std::string> guarded_components(std::string_view relative);

// --- sources ---

struct ImportSources {
  std::vector<library::AssetRecord> records;          // in the order of the ids, duplicates included
  std::map<std::int64_t, std::string> project_paths;  // source project id -> stored `.uproject` path
};

// Loads each asset with `load_asset_details` and the stored `.uproject` path of every source
// project; reads only. Errors: "Failed to load asset {id}: {cause}", "Failed to load project
// path for id {id}: {cause}"; nothing partial is answered.
std::expected<ImportSources, std::string> load_import_sources(db::Connection& conn,
                                                              const std::vector<std::int64_t>& asset_ids);

// Source project id -> the game paths of its selected assets and their dependencies. Every
// loaded asset's project has an entry. Dependency text is read with the strict reader and its
// depth limit; text that does not read adds nothing.
using ObjectPathSets = std::map<std::int64_t, std::set<std::string>>;
ObjectPathSets collect_import_object_paths(const std::vector<library::AssetRecord>& records);

// The `Content` folder beside the canonical target `.uproject`. Error: "Failed to resolve
// Content folder for target project: {canonical}" when the path has no folder.
std::expected<std::string, std::string> target_content_root(const std::string& canonical_target);

// A text path joined with a relative one, with the separator the base's form uses.
std::string join_path_text(const std::string& base, std::string_view relative);

// --- the conflict check ---

// For each mapped object path, the first package file already under `content_root`: the entry
// is the relative path, "." and the extension found. A path the guard refuses still counts in
// the total but is not probed, and no probe goes through a link below the target `Content`
// folder.
ImportConflicts find_import_conflicts(const std::string& content_root, const ObjectPathSets& sets);

// --- the copy ---

struct ImportCopyJob {
  std::int64_t project_id = 0;
  std::string relative_path;  // "\" form, as mapped
};

struct ImportPlan {
  std::string canonical_target;
  std::string content_root;
  std::map<std::int64_t, std::string> source_roots;  // project id -> its `Content` folder
  std::vector<ImportCopyJob> jobs;
};

// The copy jobs of the loaded sources, with the lines the import logs while it prepares.
// Errors: the target's `Content` folder, "Source project id {id} is missing path in database
// (assets referencing unknown project)", "Failed to resolve Content root for source project
// (id {id}): {path}".
std::expected<ImportPlan, std::string> plan_import(const std::string& canonical_target, const ImportSources& sources);

// The target of a copy must be an existing regular file named *.uproject: else the copy would
// create a `Content` folder beside anything. Error: "Target project not found: {path}".
std::expected<void, std::string> check_import_target(const std::string& canonical_target);

// Copies every job, one file after another, reporting each step through `progress`: current 0
// first, one event per job, then "done" or "error". Files copied before a failure stay. Every
// folder and file under the target `Content` is made, written and renamed relative to a
// descriptor reached from `Content` one component at a time without following a link: a link
// on the way fails the job ("the folder leads outside the target Content folder"). A read-only
// target file is never replaced: its job fails with "Failed to copy {source} -> {target}: the
// target file is read-only and was kept". The first write into a folder removes the temporary
// files an interrupted import left there. One import runs at a time in the process.
ImportResult run_import(const ImportPlan& plan, platform::ExistingTarget on_existing,
                        const std::function<void(const ImportProgress&)>& progress);

}  // namespace orlix::unreal
