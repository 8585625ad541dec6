#pragma once
// An asset's preview pictures: the picture files in its metadata folder (the folder of its
// JSON record inside the project's OrlixLinkData tree). The preview commands, the import and
// the reveal command find that folder here.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/picture_writer.hpp"
#include "platform/dir_fd.hpp"
#include "util/short_id.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::library {

// The asset's metadata folder: the folder of its project's `.uproject` with `meta_dir_rel`
// appended ("/" between them unless the folder already ends in a separator; the slashes inside
// `meta_dir_rel` stay). Reads the database only, never the disk.
// Errors: "Asset not found: {}" (no row, no project row, a NULL project path; the database's
// text), "Invalid project path: no parent directory", "Asset {id} has no meta_dir_rel. Please
// reindex the project.", "Asset {id} has empty meta_dir_rel. Please reindex the project.".
std::expected<std::string, std::string> resolve_asset_meta_dir(db::Connection& conn, std::int64_t asset_id);

// The asset's metadata folder held open, with its text as `resolve_asset_meta_dir` answers it.
struct AssetFolder {
  std::string text;
  platform::DirFd fd;
};

enum class MissingFolder { None, Make };

// The asset's metadata folder reached from its project's folder one component at a time
// without following a link, so that nothing listed, written or deleted in it is redirected
// elsewhere; a missing folder is made with its missing parents (`Make`) or answers none.
// Errors: those of `resolve_asset_meta_dir`, "Asset folder is not a folder inside
// OrlixLinkData: {folder}" (a stored text that leaves it, a link or a file on the way or at its
// end), "Failed to create asset directory: {}", "Failed to open asset directory: {}".
std::expected<std::optional<AssetFolder>, std::string> open_asset_meta_dir(db::Connection& conn, std::int64_t asset_id,
                                                                           MissingFolder missing);

// Windows' verbatim prefix taken off a path's text: "\\?\UNC\" becomes "\\", "\\?\" is
// dropped (both exact case); anything else stays as it is. Pure text.
std::string strip_verbatim_prefix(std::string_view path);

// Whether a file name has one of the picture extensions (jpg, jpeg, png, webp, bmp, tga), in
// any letter case.
bool has_picture_extension(std::string_view file_name);

// The pictures a folder lists as previews: regular files (links followed) directly in it with
// the extension jpg, jpeg, png or webp in any letter case, each as the folder, "/" (unless the
// folder ends in a separator) and the name, sorted byte by byte. Empty when the folder cannot
// be listed.
std::vector<std::string> list_asset_previews(const std::string& folder);
// The same of the open folder `dir` whose text is `folder`.
std::vector<std::string> list_asset_previews(int dir, const std::string& folder);

// The first of those pictures in the order the folder yields them (unsorted), as its path;
// none when there is none.
std::optional<std::string> first_listed_preview(const std::string& folder);
std::optional<std::string> first_listed_preview(int dir, const std::string& folder);

// The asset's name as one safe file-name component: `/ \ : * ? " < > |` and control characters
// become "_", leading dots are dropped, at most 100 bytes (never cutting a UTF-8 sequence),
// "preview" when nothing is left. The exporter writes the name; "../x" must not leave the folder.
std::string preview_file_stem(std::string_view asset_name);

// Writes the picture as a new preview of the folder (which must exist): the name is the safe
// stem, "_", 8 random symbols and ".jpg", drawn again while a file of that name is there, so an
// existing picture is never replaced. Answers the new file's full path; errors are those of
// `save_jpeg_thumbnail`. Tests hand in their own random source.
std::expected<std::string, std::string> write_new_preview(const Picture& square, const std::string& folder,
                                                          std::string_view asset_name,
                                                          const short_id::RandomSource& random = {});
// The same into the open asset folder, written relative to its descriptor.
std::expected<std::string, std::string> write_new_preview(const Picture& square, const AssetFolder& folder,
                                                          std::string_view asset_name,
                                                          const short_id::RandomSource& random = {});

}  // namespace orlix::library
