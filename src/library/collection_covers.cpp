/*
 * Makes cover pictures for collections and keeps the `cover_path` column and the files in the
 * cover folder in step. Saving has two stages: a picture is decoded, cut to the cover ratio and
 * written under a new name, giving a `ReadyCover` that no row names yet; `set_ready_cover` then
 * points the row at it and removes the file it replaces. If the row cannot be set, the new file is
 * discarded instead. Old files are deleted only after a check that they lie in the cover folder,
 * because the stored path may name any file.
 */
#include "library/collection_covers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "db/connection.hpp"
#include "db/sql.hpp"
#include "db/transaction.hpp"
#include "platform/file_ops.hpp"
#include "platform/known_folders.hpp"
#include "util/expected.hpp"
#include "util/utf8.hpp"

namespace orlix::library {

namespace fs = std::filesystem;
namespace sql = db::sql;

namespace {

// The double nearest to 84/59.
constexpr double kCoverRatio = 1.423728813559322;

// Nearest integer, halves away from zero, clamped to the 32-bit unsigned range.
std::uint32_t round_clamped(double v) {
  const double r = std::round(v);
  // Written this way round so that NaN gives 0 as well; it must not reach the cast below.
  if (!(r > 0)) return 0;
  // Converting a double beyond the target's range is undefined in C++, so large values are caught
  // before the cast.
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

// The stored path is one of our cover files: a regular file (not a link) whose folder is,
// by real path, the cover folder.
bool is_own_cover_file(const fs::path& stored, const fs::path& covers) {
  // Guards the deletion of old covers. The status is taken without following a link, and both
  // folders are resolved, so two spellings of one folder compare equal. Any failed look answers
  // false, which leaves the file where it is.
  std::error_code ec;
  if (!stored.is_absolute() || !fs::is_regular_file(fs::symlink_status(stored, ec))) return false;
  const fs::path folder = fs::canonical(stored.parent_path(), ec);
  if (ec) return false;
  const fs::path ours = fs::canonical(covers, ec);
  return !ec && folder == ours;
}

std::optional<std::string> old_cover_of(db::Connection& conn, const std::string& collection_id) {
  // A failed lookup, a missing row and NULL all mean that there is no old cover.
  auto row = sql::first_row(conn, "SELECT cover_path FROM collections WHERE id = ?", collection_id);
  if (!row || row->column_type(0) != db::ColumnType::Text) return std::nullopt;
  return row->column_text(0);
}

// Where a new cover goes: the folder made when missing, a name of its own.
std::expected<fs::path, std::string> new_cover_path(const std::string& collection_id,
                                                    const short_id::RandomSource& random) {
  const fs::path covers = ORLIX_TRY(collection_covers_dir());
  std::error_code ec;
  // Looks at the entry itself, so a link at this path counts as present even when its target is
  // gone, and no folder is made then.
  if (!fs::exists(fs::symlink_status(covers, ec))) {
    fs::create_directories(covers, ec);
    if (ec) return std::unexpected("Failed to create collection covers directory: " + ec.message());
  }
  // Different ids can give the same safe text ("a/b" and "a:b" are both "a_b"), so the random part
  // is what keeps their files apart. It also gives a collection's new cover another name than its
  // old one, which must survive until the row has changed.
  return covers / (cover_safe_id(collection_id) + "_" + short_id::generate(kCoverRandomLength, random) + ".jpg");
}

// Cut and written: the file of a cover that no row names yet.
std::expected<ReadyCover, std::string> write_cover(const Picture& picture, fs::path target) {
  ORLIX_TRY(save_jpeg_thumbnail(crop_cover_image(picture), target));
  return ReadyCover{std::move(target)};
}

}  // namespace

// Takes the largest centred area of the cover ratio. A wide picture keeps its height and loses its
// sides: 1920x1080 is cut to 1538x1080 with `left` 191. Any other keeps its width: 1000x1000 is
// cut to 1000x702 with `top` 149.
CoverCut cover_cut(std::uint32_t width, std::uint32_t height) {
  CoverCut cut;
  if (static_cast<double>(width) / static_cast<double>(height) > kCoverRatio) {
    cut.width = round_clamped(static_cast<double>(height) * kCoverRatio);
    cut.height = height;
  } else {
    cut.width = width;
    cut.height = round_clamped(static_cast<double>(width) / kCoverRatio);
  }
  // Rounding never takes a side past the picture's, but a clamp keeps the cut inside it.
  cut.width = std::min(cut.width, width);
  cut.height = std::min(cut.height, height);
  // The clamps above keep these unsigned differences from wrapping. With an odd remainder the
  // extra pixel is lost on the right or at the bottom.
  cut.left = (width - cut.width) / 2;
  cut.top = (height - cut.height) / 2;
  cut.out_width = cut.width;
  cut.out_height = cut.height;
  if (cut.width > kCoverMaxSide || cut.height > kCoverMaxSide) {
    // The smaller factor serves both sides: the longer one lands on the limit, the other stays
    // below it and the ratio holds.
    const double s = std::min(static_cast<double>(kCoverMaxSide) / cut.width,
                              static_cast<double>(kCoverMaxSide) / cut.height);
    cut.out_width = std::max<std::uint32_t>(1, round_clamped(cut.width * s));
    cut.out_height = std::max<std::uint32_t>(1, round_clamped(cut.height * s));
  }
  return cut;
}

Picture crop_cover_image(const Picture& picture) {
  const CoverCut cut = cover_cut(picture.width(), picture.height());
  Picture cropped = platform::crop_picture(picture, cut.left, cut.top, cut.width, cut.height);
  // A cut already within the limit is not resampled, which would cost time and sharpness for
  // nothing.
  if (cut.out_width == cut.width && cut.out_height == cut.height) return cropped;
  return platform::resize_picture_lanczos3(cropped, cut.out_width, cut.out_height);
}

// Keeps letters and digits of any script and puts one "_" for every other character or ill-formed
// sequence: "a/é" becomes "a_é", which is 4 bytes.
std::string cover_safe_id(std::string_view collection_id) {
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(collection_id.data());
  // ICU's `U8_NEXT` works with 32-bit offsets, so the length is capped to fit.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(collection_id.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    // Moves `i` past the whole sequence and sets `c` negative when it is ill-formed, so the loop
    // goes forward on broken input too.
    U8_NEXT(s, i, length, c);
    const bool keep = c >= 0 && u_isalnum(c);
    const std::size_t bytes = keep ? static_cast<std::size_t>(i - start) : 1;
    // Tested before anything is appended, so the limit is never passed and no character is split;
    // the first one that does not fit ends the text.
    if (out.size() + bytes > kCoverSafeIdMaxBytes) break;
    if (keep)
      out.append(collection_id.substr(static_cast<std::size_t>(start), bytes));
    else
      out += '_';
  }
  return out;
}

// Only builds the path; the folder itself is created in `new_cover_path`.
std::expected<fs::path, std::string> collection_covers_dir() {
  auto dir = platform::orlix_data_dir();
  if (!dir) return std::unexpected(std::string("Failed to find local data directory"));
  return *dir / "collection_covers";
}

std::expected<ReadyCover, std::string> ready_cover_from_file(const std::string& collection_id,
                                                             const fs::path& image_path,
                                                             const short_id::RandomSource& random) {
  // Comes before the source is looked at, so the cover folder may be created even when the picture
  // then fails to load.
  fs::path target = ORLIX_TRY(new_cover_path(collection_id, random));
  if (!platform::metadata_readable(image_path))
    return std::unexpected("Source image does not exist: " + image_path.string());
  auto picture = platform::decode_picture_file(image_path);
  if (!picture) {
    const char* prefix = picture.error().stage == platform::DecodeFailure::Stage::Open ? "Failed to open image: "
                                                                                       : "Failed to decode image: ";
    return std::unexpected(prefix + picture.error().message);
  }
  return write_cover(*picture, std::move(target));
}

std::expected<ReadyCover, std::string> ready_cover_from_bytes(const std::string& collection_id, std::string_view bytes,
                                                              const short_id::RandomSource& random) {
  fs::path target = ORLIX_TRY(new_cover_path(collection_id, random));
  auto picture = platform::decode_picture_bytes(bytes);
  if (!picture) return std::unexpected("Failed to decode image from bytes: " + picture.error());
  return write_cover(*picture, std::move(target));
}

// Takes charge of the cover's file: on success the row names it, and on each error return it is
// removed. A caller must not use the `ReadyCover` again after a failure.
std::expected<std::string, std::string> set_ready_cover(db::Connection& conn, const std::string& collection_id,
                                                        const ReadyCover& cover) {
  const fs::path& target = cover.file;
  const std::string text = utf8::lossy_per_invalid_part(target.string());
  // The old path is read and replaced in one transaction: of two saves at once, each removes the
  // file the other replaced, and no file is left that no row names.
  auto tx = db::Transaction::begin(conn, db::Transaction::Kind::Immediate);
  // An immediate transaction asks for SQLite's write lock at once, so a busy database shows up
  // here, before the old path is read.
  if (!tx) {
    discard_ready_cover(cover);
    return std::unexpected("Failed to update database: " + tx.error());
  }
  const auto old = old_cover_of(conn, collection_id);

  auto changed = sql::execute(conn, "UPDATE collections SET cover_path = ? WHERE id = ?", text, collection_id);
  // Commits only when a row was changed. A failed commit is folded into `changed`, so it goes
  // through the same clean-up as a failed update.
  if (changed && *changed > 0)
    if (auto committed = tx->commit(); !committed) changed = std::unexpected(committed.error());
  if (!changed || *changed == 0) {
    // A file no row names would only fill the folder; the caller learns that nothing was set.
    discard_ready_cover(cover);
    if (!changed) return std::unexpected("Failed to update database: " + changed.error());
    return std::unexpected("Collection not found: " + collection_id);
  }
  // The old file goes only after the commit; removed earlier, a failed commit would leave the row
  // naming a file that is gone. The comparison with `text` keeps the new file from being deleted
  // as the old one.
  if (old && *old != text && is_own_cover_file(*old, target.parent_path())) {
    std::error_code ec;
    fs::remove(*old, ec);  // a leftover file is harmless; the row already names the new one
  }
  return text;
}

void discard_ready_cover(const ReadyCover& cover) {
  std::error_code ec;
  // The error is dropped on purpose: callers report the failure that led here, not one of the
  // clean-up.
  fs::remove(cover.file, ec);
}

std::expected<std::string, std::string> save_cover_from_file(db::Connection& conn, const std::string& collection_id,
                                                             const fs::path& image_path,
                                                             const short_id::RandomSource& random) {
  // The picture is decoded and written before `set_ready_cover` opens its transaction, so the
  // write lock is not held during the slow part.
  const ReadyCover cover = ORLIX_TRY(ready_cover_from_file(collection_id, image_path, random));
  return set_ready_cover(conn, collection_id, cover);
}

std::expected<std::string, std::string> save_cover_from_bytes(db::Connection& conn, const std::string& collection_id,
                                                              std::string_view bytes,
                                                              const short_id::RandomSource& random) {
  const ReadyCover cover = ORLIX_TRY(ready_cover_from_bytes(collection_id, bytes, random));
  return set_ready_cover(conn, collection_id, cover);
}

std::expected<void, std::string> remove_cover(db::Connection& conn, const std::string& collection_id) {
  // Read before the update, which wipes the path needed to find the file.
  const auto old = old_cover_of(conn, collection_id);
  if (ORLIX_TRY_WITH(sql::execute(conn, "UPDATE collections SET cover_path = NULL WHERE id = ?", collection_id),
                     "Failed to update database: {}") == 0)
    return std::unexpected("Collection not found: " + collection_id);
  if (!old) return {};
  auto covers = collection_covers_dir();
  // A path outside the cover folder is only taken out of the row; its file stays and the call
  // still succeeds.
  if (!covers || !is_own_cover_file(*old, *covers)) return {};
  std::error_code ec;
  fs::remove(*old, ec);
  // Unlike in `set_ready_cover`, a file that cannot be removed is reported here, although the
  // update has already cleared the path. A file that was gone before is not an error.
  if (ec) return std::unexpected("Failed to remove file: " + ec.message());
  return {};
}

}  // namespace orlix::library
