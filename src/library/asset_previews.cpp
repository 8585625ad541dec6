/*
 * Finds an asset's metadata folder from the database, lists the pictures in it and adds new ones
 * under fresh names. The folder is either answered as text or opened one component at a time; the
 * open form pairs the text with a descriptor, so that disk access goes through the descriptor
 * while the paths handed back are built from the text. The listing and writing functions that take
 * only a folder path open it first and pass on to their descriptor versions.
 */
#include "library/asset_previews.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/sql.hpp"
#include "platform/file_ops.hpp"
#include "registry/project_files.hpp"
#include "registry/registration.hpp"
#include "util/ascii.hpp"

namespace orlix::library {
namespace {

namespace fs = std::filesystem;

// The suffix that `write_new_preview` adds ("_", 8 symbols, ".jpg") comes on top of this limit.
constexpr std::size_t kMaxStemBytes = 100;

// A dot in first place starts a hidden name, not an extension: ".png" gives "", as does a name
// without a dot, while "a.b.PNG" gives "png".
std::string lower_extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii::to_lower(name.substr(dot + 1));
}

// The backslash counts as well, so a folder text ending in one gets no "/" after it.
bool ends_in_separator(const std::string& folder) {
  return !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
}

std::string join(const std::string& folder, std::string_view name) {
  return folder + (ends_in_separator(folder) ? "" : "/") + std::string(name);
}

}  // namespace

namespace {

struct MetaDirParts {
  std::string project_folder;
  std::string rel;
};

// Both ways to the folder read the row here, so they share their errors. The order of checks
// decides which one is reported: a project path without a parent comes before a missing or empty
// `meta_dir_rel`.
std::expected<MetaDirParts, std::string> meta_dir_parts(db::Connection& conn, std::int64_t asset_id) {
  auto row = ORLIX_TRY_WITH(
      db::sql::first_row(conn,
                         "SELECT p.path, a.meta_dir_rel FROM assets a JOIN projects p ON a.project_id = p.id "
                         "WHERE a.id = ?",
                         asset_id),
      "Asset not found: {}");
  const std::string project_path = ORLIX_TRY_WITH(db::sql::text_column(row, 0), "Asset not found: {}");
  // Kept apart from the text, since NULL and "" both end up as an empty string but have different
  // messages.
  const bool rel_null = row.column_is_null(1);
  const std::string rel = rel_null ? std::string() : row.column_text(1);
  const auto folder = registry::project_folder_of(project_path);
  if (!folder) return std::unexpected(std::string("Invalid project path: no parent directory"));
  if (rel_null)
    return std::unexpected(fmt::format("Asset {} has no meta_dir_rel. Please reindex the project.", asset_id));
  if (rel.empty())
    return std::unexpected(fmt::format("Asset {} has empty meta_dir_rel. Please reindex the project.", asset_id));
  return MetaDirParts{*folder, rel};
}

}  // namespace

std::expected<std::string, std::string> resolve_asset_meta_dir(db::Connection& conn, std::int64_t asset_id) {
  const MetaDirParts parts = ORLIX_TRY(meta_dir_parts(conn, asset_id));
  return join(parts.project_folder, parts.rel);
}

std::expected<std::optional<AssetFolder>, std::string> open_asset_meta_dir(db::Connection& conn, std::int64_t asset_id,
                                                                           MissingFolder missing) {
  const MetaDirParts parts = ORLIX_TRY(meta_dir_parts(conn, asset_id));
  std::string text = join(parts.project_folder, parts.rel);
  const bool make = missing == MissingFolder::Make;
  // The stored text is checked before the disk is touched, so with `Make` a rejected one creates
  // nothing.
  auto components = registry::link_data_components(parts.rel);
  if (!components) return std::unexpected(fmt::format("Asset folder is not a folder inside OrlixLinkData: {}", text));
  // Sorts a failed open into three answers: a link or a file in the way is an error of its own, a
  // missing folder is an empty success unless it was to be made, and the rest carries the system's
  // message.
  auto failed = [&](const std::error_code& ec) -> std::expected<std::optional<AssetFolder>, std::string> {
    if (ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory)
      return std::unexpected(fmt::format("Asset folder is not a folder inside OrlixLinkData: {}", text));
    if (!make && ec == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected((make ? "Failed to create asset directory: " : "Failed to open asset directory: ") +
                           ec.message());
  };
  // The project's folder is the anchor; below it nothing is followed.
  auto project = platform::open_dir(parts.project_folder);
  // A missing project folder takes the same route: none without `Make`, but an error with it,
  // because only the folders below the project are created.
  if (!project) return failed(project.error());
  auto folder = make ? platform::make_dirs_at(project->get(), *components)
                     : platform::open_dirs_at(project->get(), *components);
  if (!folder) return failed(folder.error());
  // `failed` reads `text` by reference, so the text may be moved out only here, after its last
  // use.
  return AssetFolder{std::move(text), std::move(*folder)};
}

std::string strip_verbatim_prefix(std::string_view path) {
  // The longer prefix has to be tried first, because it begins with the shorter one:
  // "\\?\UNC\srv\share" would otherwise become "UNC\srv\share" instead of "\\srv\share".
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
  if (path.starts_with("\\\\?\\")) return std::string(path.substr(4));
  return std::string(path);
}

// Wider than the listing below, which passes over bmp and tga files.
bool has_picture_extension(std::string_view file_name) {
  const std::string ext = lower_extension_of(file_name);
  return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "webp" || ext == "bmp" || ext == "tga";
}

namespace {

// Walks the listed pictures of an open folder in the order it yields them until `fn` answers
// false.
template <class Fn>
void walk_listed_previews(int dir, const std::string& folder, Fn&& fn) {
  auto names = platform::list_dir(dir);
  if (!names) return;
  for (const auto& name : *names) {
    const std::string ext = lower_extension_of(name);
    if (ext != "jpg" && ext != "jpeg" && ext != "png" && ext != "webp") continue;
    struct stat st {};
    // The flag 0 makes the call follow links, so a link to a regular file counts, while a dangling
    // link fails the call and is skipped like a folder named "x.png".
    if (::fstatat(dir, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!fn(join(folder, name))) return;
  }
}

}  // namespace

std::vector<std::string> list_asset_previews(int dir, const std::string& folder) {
  std::vector<std::string> out;
  walk_listed_previews(dir, folder, [&](std::string path) {
    out.push_back(std::move(path));
    return true;
  });
  // The folder yields its names in no fixed order; sorting keeps the list the same from call to
  // call.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> list_asset_previews(const std::string& folder) {
  auto dir = platform::open_dir(folder);
  if (!dir) return {};
  return list_asset_previews(dir->get(), folder);
}

std::optional<std::string> first_listed_preview(int dir, const std::string& folder) {
  std::optional<std::string> first;
  walk_listed_previews(dir, folder, [&](std::string path) {
    first = std::move(path);
    // Stops the walk at the first match, which spares the file checks on the remaining names.
    return false;
  });
  return first;
}

std::optional<std::string> first_listed_preview(const std::string& folder) {
  auto dir = platform::open_dir(folder);
  if (!dir) return std::nullopt;
  return first_listed_preview(dir->get(), folder);
}

std::string preview_file_stem(std::string_view asset_name) {
  std::string stem;
  for (const char c : asset_name) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
    // control characters; the cast keeps them out of it.
    const auto u = static_cast<unsigned char>(c);
    const bool unsafe = u < 0x20 || u == 0x7F || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
    stem.push_back(unsafe ? '_' : c);
  }
  // Runs after the replacement: "../x" is ".._x" by now and becomes "_x". A stem of dots alone is
  // erased whole.
  stem.erase(0, stem.find_first_not_of('.') == std::string::npos ? stem.size() : stem.find_first_not_of('.'));
  if (stem.size() > kMaxStemBytes) {
    // The stem is longer than the limit here, so `stem[cut]` exists. If a three-byte character
    // fills bytes 99 to 101, byte 100 is a continuation byte, the cut moves back to 99 and the
    // whole character goes.
    std::size_t cut = kMaxStemBytes;
    // Back off over UTF-8 continuation bytes so that no character is cut in two.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  if (stem.empty()) stem = "preview";
  return stem;
}

std::expected<std::string, std::string> write_new_preview(const Picture& square, const AssetFolder& folder,
                                                          std::string_view asset_name,
                                                          const short_id::RandomSource& random) {
  const std::string stem = preview_file_stem(asset_name);
  // 64^8 names: a clash is rare, a run of them means the random source is broken.
  for (int draw = 0; draw < 64; ++draw) {
    const std::string name = stem + "_" + short_id::generate(8, random) + ".jpg";
    // Any answer other than `Missing` counts as a taken name and leads to a new draw.
    if (platform::entry_kind_at(folder.fd.get(), name) != platform::EntryKind::Missing) continue;
    // A failed save ends the call at once; only a taken name is worth another draw.
    ORLIX_TRY(save_jpeg_thumbnail(square, platform::path_through(folder.fd.get(), name)));
    return join(folder.text, name);
  }
  return std::unexpected(std::string("Failed to create target file: no free file name"));
}

std::expected<std::string, std::string> write_new_preview(const Picture& square, const std::string& folder,
                                                          std::string_view asset_name,
                                                          const short_id::RandomSource& random) {
  auto dir = platform::open_dir(folder);
  if (!dir) return std::unexpected(fmt::format("Failed to create target file: {}", dir.error().message()));
  // The temporary `AssetFolder` owns the descriptor and lives until the call returns, so the
  // folder stays open during the write.
  return write_new_preview(square, AssetFolder{folder, std::move(*dir)}, asset_name, random);
}

}  // namespace orlix::library
