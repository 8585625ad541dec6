/*
 * Turns a row of the details query into an `AssetRecord`, reading the columns by position through
 * `RowColumns`. Read errors are not checked column by column but once after the last one, so a
 * record is handed out only when no error was noted. The preview path is normalised on the way,
 * and the dimensions text is derived from the three approximate sizes.
 */
#include "library/asset_record.hpp"

#include <fmt/format.h>

#include <cmath>

#include "library/row_columns.hpp"
#include "paths/path_utils.hpp"
#include "util/log.hpp"

namespace orlix::library {

std::string normalized_preview_path(const std::string& stored) {
  std::string normalized = paths::normalize_path_string(stored);
  if (normalized != stored) log::out("[AssetLoader] 🔄 Нормалізовано preview_path: {} -> {}", stored, normalized);
  return normalized;
}

std::optional<std::string> format_dimensions(std::optional<double> x, std::optional<double> y,
                                             std::optional<double> z) {
  const double vx = x.value_or(0), vy = y.value_or(0), vz = z.value_or(0);
  // Written as "not above 0" so that NaN counts as no size too. One positive size is enough for a
  // text: 2.5, none and 3.5 give "2x0x4".
  if (!(vx > 0) && !(vy > 0) && !(vz > 0)) return std::nullopt;
  // nearbyint rounds under the default mode, to nearest with halves to even.
  return fmt::format("{:.0f}x{:.0f}x{:.0f}", std::nearbyint(vx), std::nearbyint(vy), std::nearbyint(vz));
}

// Covers columns 0 to 6; `map_detail_row` goes on from 7, so a query read through both has to keep
// these seven first and in this order.
void read_leading_columns(RowColumns& c, AssetRecord& r) {
  r.id = c.int64(0);
  r.name = c.text(1);
  r.path = c.text(2);
  r.asset_type = c.text(3);
  r.asset_class = c.opt_text(4);
  r.top_level_folder = c.opt_text(5);
  r.file_size_kb = c.opt_int64(6);
}

// The numbers are positions in `kDetailColumns`: a column put in the middle there shifts every
// later number here.
std::expected<AssetRecord, std::string> map_detail_row(const db::Statement& row) {
  RowColumns c(row);
  AssetRecord r;
  read_leading_columns(c, r);
  if (auto stored = c.text_lenient(7)) r.preview_path = normalized_preview_path(*stored);
  r.preview_count = c.count32(8);
  r.project_id = c.int64(9);
  r.project_name = c.text(10);
  r.size_bytes = c.int64_lenient(11);
  r.total_size_bytes = c.int64_lenient(12);
  r.poly_count = c.int64_lenient(13);
  r.mtime = c.int64_lenient(14);
  r.rating = c.int64_lenient(15);
  r.created_at = c.int64_lenient(16);
  r.is_favorite = c.flag(17);
  r.folder_structure = c.text_lenient(18);
  r.uses_plugin_content = c.flag(19);
  r.description = c.opt_text(20);
  r.project_engine_version = c.opt_text(21);
  r.project_path = c.text_or_empty(22);
  r.asset_group = c.opt_text(23);
  r.approx_size_x = c.opt_real(24);
  r.approx_size_y = c.opt_real(25);
  r.approx_size_z = c.opt_real(26);
  r.dependency_paths_json = c.opt_text(27);
  r.dependency_sizes_json = c.opt_text(28);
  r.plugin_dependencies_json = c.opt_text(29);
  r.type_data_json = c.opt_text(30);
  // Has to come before the record is used, since a failed column does not stop the reads after it.
  if (c.error()) return std::unexpected(*c.error());
  r.dimensions = format_dimensions(r.approx_size_x, r.approx_size_y, r.approx_size_z);
  return r;
}

}  // namespace orlix::library
