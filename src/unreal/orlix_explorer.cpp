/*
 * Serves two separate needs: surveying a project's exported link data, and choosing what the file
 * manager should show. The survey walks the direct sub-folders of the link-data folder and hands
 * each to a helper that adds its file counts to the shared report and returns a sample, from which
 * missing JSON and previews are then judged. The reveal functions turn a path or an asset into a
 * folder that exists, falling back to a parent where the target is gone. Problems found by the
 * survey travel in the report's error list, while the reveal functions return them as an
 * unexpected value.
 */
#include "unreal/orlix_explorer.hpp"

#include <filesystem>

#include "library/asset_previews.hpp"
#include "platform/file_ops.hpp"
#include "registry/registration.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlix::unreal {

namespace fs = std::filesystem;

namespace {

// Limits only the samples kept; counts and errors still cover the folders after the fifth.
constexpr std::size_t kSamples = 5;

// Case-sensitive, and `.jpeg` is not among the endings, so `Rock.PNG` and `Rock.jpeg` are listed
// but not counted as previews.
bool is_picture(std::string_view name) { return name.ends_with(".png") || name.ends_with(".jpg"); }

// Materials, their parameters and parameter collections have no picture of their own.
bool preview_exempt(std::string_view folder) {
  // The markers count anywhere in the name, not just at its start: `Old_Material_Rock` is exempt
  // too.
  return folder.find("Material_") != std::string_view::npos || folder.find("Parameter_") != std::string_view::npos ||
         folder.find("MPC_") != std::string_view::npos;
}

ExploreReport single_error(std::string error) {
  ExploreReport report;
  report.errors.push_back(std::move(error));
  return report;
}

// One asset folder: its sample, with the folder's counts added to the report's.
ExploreSample survey_folder(const fs::path& folder, std::string name, ExploreReport& report) {
  ExploreSample sample;
  sample.folder_name = std::move(name);
  // Refers to the sample's own string, because `name` has just been moved from.
  const std::string& n = sample.folder_name;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    // A name that is not valid UTF-8 leaves an empty string, so the list still has one element per
    // directory entry.
    sample.files.push_back(utf8::is_valid(entry) ? entry : std::string());
    if (entry.ends_with(".json")) {
      ++report.json_files;
      // The 5 is the length of `.json`; with the two prefix and suffix tests it demands exactly
      // the folder's name plus that ending. In folder `Rock`, `Rock.json` fits with 4 + 5 = 9
      // characters, while `Rock_old.json` only raises the count.
      if (entry.size() == n.size() + 5 && entry.starts_with(n)) sample.has_json = true;
    }
    if (is_picture(entry)) {
      ++report.preview_files;
      // In folder `Rock`, `Rock.png` is the main preview, `Rock_2.png` an additional one, and
      // `Other.png` merely adds to the report's count.
      if (entry == n + ".png" || entry == n + ".jpg")
        sample.has_preview = true;
      else if (entry.find(n + "_") != std::string::npos)
        ++sample.additional_previews;
    }
  }
  return sample;
}

}  // namespace

ExploreReport failed_exploration(const std::string& cause) { return single_error("Failed to explore: " + cause); }

ExploreReport explore_link_data(const std::string& project_path) {
  log::out("[Orlix Explorer] 🔍 Експлорую: {}", project_path);
  const fs::path link_folder = registry::link_data_folder(
      registry::project_folder_of(project_path).value_or(project_path));
  std::error_code ec;
  if (!fs::is_directory(link_folder, ec)) {
    log::out("[Orlix Explorer] ❌ OrlixLinkData не знайдено!");
    return single_error("OrlixLinkData directory not found");
  }
  log::out("[Orlix Explorer] 📂 Сканую: {}", link_folder.string());

  ExploreReport report;
  fs::directory_iterator it(link_folder, ec), end;
  // Tells a folder that exists but cannot be opened from an empty one, which gives a report with
  // zero counts and no errors.
  if (ec) {
    report = single_error("Failed to read OrlixLinkData directory");
  } else {
    for (; !ec && it != end; it.increment(ec)) {
      // Links are not followed: an asset folder is a real folder of the export.
      std::error_code type_ec;
      // `is_directory` follows links, so a link to a folder passes it; the second test is what
      // drops it.
      if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
      ++report.asset_folders;
      const std::string raw = it->path().filename().string();
      ExploreSample sample = survey_folder(it->path(), utf8::is_valid(raw) ? raw : "Unknown", report);
      // Both checks read the sample's name and must come before the move into `samples` below.
      if (!sample.has_json) report.errors.push_back("Missing JSON for: " + sample.folder_name);
      if (!sample.has_preview && !preview_exempt(sample.folder_name))
        report.errors.push_back("Missing preview for: " + sample.folder_name);
      if (report.samples.size() < kSamples) report.samples.push_back(std::move(sample));
    }
  }
  log::out("[Orlix Explorer] ✅ Завершено!");
  log::out("[Orlix Explorer]    📁 Папок асетів: {}", report.asset_folders);
  log::out("[Orlix Explorer]    📄 JSON файлів: {}", report.json_files);
  log::out("[Orlix Explorer]    🖼️ Превью файлів: {}", report.preview_files);
  log::out("[Orlix Explorer]    ⚠️ Помилок: {}", report.errors.size());
  return report;
}

std::expected<RevealTarget, std::string> reveal_target_of_path(const std::string& path) {
  std::error_code ec;
  const fs::path given(path);
  fs::path found = given;
  // Climbs until something exists: with only `/a` present, `/a/b/c.txt` ends at `/a`. The root is
  // its own parent, so comparing the two keeps the loop from running forever, and a relative path
  // with no existing part runs out at an empty parent.
  while (!platform::metadata_readable(found)) {
    const fs::path parent = found.parent_path();
    if (parent.empty() || parent == found) return std::unexpected("Path not found: " + path);
    found = parent;
  }
  fs::path absolute = fs::absolute(found, ec).lexically_normal();
  if (ec) return std::unexpected("Path not found: " + path);
  // Normalising can leave a trailing slash, as `/a/b/.` becomes `/a/b/`. Its empty file name is
  // cut off here to give `/a/b`; the root has no file name either and must stay as it is.
  if (!absolute.has_filename() && absolute != absolute.root_path()) absolute = absolute.parent_path();
  // A file shows its folder, never the file itself: an opener would open the file.
  if (!fs::is_directory(absolute, ec)) return RevealTarget{absolute.parent_path().string(), absolute.string()};
  return RevealTarget{absolute.string(), std::nullopt};
}

std::expected<std::string, std::string> resolve_asset_reveal_path(db::Connection& conn, std::int64_t asset_id) {
  auto folder = library::resolve_asset_meta_dir(conn, asset_id);
  if (!folder) return std::unexpected("Failed to get asset paths: " + folder.error() + ". Please reindex the project.");
  return *folder;
}

std::expected<AssetRevealTarget, std::string> reveal_target_of_asset_folder(const std::string& folder) {
  std::error_code ec;
  if (platform::metadata_readable(folder)) {
    if (fs::is_directory(folder, ec)) return AssetRevealTarget{folder, false};
    // A file where the folder was: an opener handed a file may run it, so its folder is shown.
    log::out("[Backend] ⚠️ Path is not a folder: {}", folder);
  } else {
    log::out("[Backend] ⚠️ Path does not exist: {}", folder);
  }
  // Goes up one level only, unlike `reveal_target_of_path`: if the parent is not a folder either,
  // the caller gets an error rather than some distant ancestor.
  const fs::path parent = fs::path(folder).parent_path();
  if (!parent.empty() && parent != fs::path(folder) && fs::is_directory(parent, ec)) {
    log::out("[Backend] 🔄 Falling back to parent: {}", parent.string());
    return AssetRevealTarget{parent.string(), true};
  }
  return std::unexpected("Asset directory not found: " + folder);
}

}  // namespace orlix::unreal
