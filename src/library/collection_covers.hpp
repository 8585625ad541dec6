#pragma once
// Collection covers: a picture cut to 84:59 at the centre, at most 1024 pixels a side, written
// as a JPEG of its own in `collection_covers` under the program's data folder; the row's
// `cover_path` names it. The save functions decode through the shared picture decoder (and
// its size limits) and write with `save_jpeg_thumbnail`.
//
// A save replaces the row's path in one short transaction of the caller's connection; a removal's
// statement commits by itself. A
// stored path is only ever deleted when it is a regular file directly inside the cover folder,
// so that a path put in the row by other means can never delete a user's file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "library/picture_writer.hpp"
#include "util/short_id.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::library {

inline constexpr std::uint32_t kCoverMaxSide = 1024;
// Length of the random part of a cover's file name.
inline constexpr std::size_t kCoverRandomLength = 8;
// The safe id is cut to this many bytes, so that a name stays within the file system's 255.
inline constexpr std::size_t kCoverSafeIdMaxBytes = 100;

// Where a cover is cut and what size it ends at.
struct CoverCut {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  std::uint32_t out_width = 0, out_height = 0;
  bool operator==(const CoverCut&) const = default;
};
// The centre cut of a `width` x `height` picture to 84:59 and the size it is scaled to (the
// cut's own when both sides are within 1024).
CoverCut cover_cut(std::uint32_t width, std::uint32_t height);

// The picture cut and, when larger than 1024 a side, scaled with Lanczos3, as `cover_cut` says.
Picture crop_cover_image(const Picture& picture);

// The collection id with each code point that is neither a letter nor a digit (in the Unicode
// sense; an invalid UTF-8 sequence counts as one such point) replaced by "_", cut at a character
// boundary to at most 100 bytes.
std::string cover_safe_id(std::string_view collection_id);

// The folder covers are written to: `collection_covers` in the program's data folder. Error:
// "Failed to find local data directory".
std::expected<std::filesystem::path, std::string> collection_covers_dir();

// Sets the collection's cover from a picture file, decoded by its extension; answers the new
// file's path. Errors: "Failed to find local data directory", "Failed to create collection
// covers directory: ...", "Source image does not exist: <path>", "Failed to open image: ...",
// "Failed to decode image: ...", the JPEG writer's texts, "Failed to update database: ..." and
// "Collection not found: <id>" (in the last two the new file is removed again). The previous
// cover file is removed afterwards, when it is one of ours.
std::expected<std::string, std::string> save_cover_from_file(db::Connection& conn, const std::string& collection_id,
                                                             const std::filesystem::path& image_path,
                                                             const short_id::RandomSource& random = {});

// The same from the bytes of a picture file, its format recognised from the bytes. Decoding
// errors: "Failed to decode image from bytes: ...".
std::expected<std::string, std::string> save_cover_from_bytes(db::Connection& conn, const std::string& collection_id,
                                                              std::string_view bytes,
                                                              const short_id::RandomSource& random = {});

// The two halves of a save, so that the picture is decoded, cut and written holding no
// connection of the library: the new file, which no row names yet (same errors as above, up to
// the JPEG writer's), then the row pointed at it and the old file removed (the last two errors,
// the new file removed again). `discard_ready_cover` removes a file that no row is to name.
struct ReadyCover {
  std::filesystem::path file;
};
std::expected<ReadyCover, std::string> ready_cover_from_file(const std::string& collection_id,
                                                             const std::filesystem::path& image_path,
                                                             const short_id::RandomSource& random = {});
std::expected<ReadyCover, std::string> ready_cover_from_bytes(const std::string& collection_id, std::string_view bytes,
                                                              const short_id::RandomSource& random = {});
std::expected<std::string, std::string> set_ready_cover(db::Connection& conn, const std::string& collection_id,
                                                        const ReadyCover& cover);
void discard_ready_cover(const ReadyCover& cover);

// Clears the row's cover, then removes the file when it is one of ours and still there.
// Errors: "Collection not found: <id>" (no row has the id), "Failed to update database: ..." (no
// file touched), "Failed to remove file: ...".
std::expected<void, std::string> remove_cover(db::Connection& conn, const std::string& collection_id);

}  // namespace orlix::library
