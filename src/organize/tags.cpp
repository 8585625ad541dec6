#include "organize/tags.hpp"

#include "db/connection.hpp"
#include "db/row_reader.hpp"
#include "db/sql.hpp"
#include "organize/label_writes.hpp"
#include "organize/long_change.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::organize {

namespace {

// Each tag's assets (the trashed ones too) are the count its triggers keep: a count over its
// links on their index reads every tag link of the library (about 24 MB at a million assets)
// before the page can show its tags. A link whose asset is gone counts nothing. Tags of one
// name follow in the order they were made.
#define ORLIX_TAG_COLUMNS                                                                                   \
  "SELECT t.id, t.name, t.tag_type, t.created_at, COALESCE((SELECT k.assets FROM tag_asset_counts k WHERE " \
  "k.tag_id = t.id), 0) AS asset_count FROM tags t "
constexpr std::string_view kListLive = ORLIX_TAG_COLUMNS "WHERE t.deleted = 0 ORDER BY t.name, t.id";
constexpr std::string_view kListDeleted = ORLIX_TAG_COLUMNS "WHERE t.deleted = 1 ORDER BY t.name, t.id";
constexpr std::string_view kOneTag = ORLIX_TAG_COLUMNS "WHERE t.id = ?";
#undef ORLIX_TAG_COLUMNS

std::expected<TagRecord, std::string> read_tag(const db::Statement& row) {
  db::RowReader r(row);
  TagRecord tag{r.int64(0), r.text(1), r.text(2), r.int64(3), r.int64(4)};
  if (r.error()) return std::unexpected(*r.error());
  return tag;
}

// A count for a diagnostic line only: a failed read shows 0.
std::int64_t link_count(db::Connection& conn, std::int64_t tag_id) {
  auto st = db::sql::first_row(conn, "SELECT COUNT(*) FROM asset_tags WHERE tag_id = ?", tag_id);
  return st ? st->column_int64(0) : 0;
}

}  // namespace

std::expected<std::vector<TagRecord>, std::string> list_tags(db::Connection& conn, bool deleted) {
  return read_labels(conn, deleted ? kListDeleted : kListLive, read_tag);
}

std::expected<TagRecord, std::string> find_or_create_tag(db::Connection& conn, const std::string& name,
                                                         const std::string& tag_type, std::int64_t created_at_ms) {
  // NOCASE folds ASCII letters only. Among several rows that fold alike, the one spelt exactly
  // as asked wins: renaming another onto that spelling would break the (name, type) rule.
  const auto found = ORLIX_TRY(revive_by_name(
      conn, "SELECT id, deleted, name FROM tags WHERE name = ?1 COLLATE NOCASE ORDER BY name = ?1 DESC, id LIMIT 1",
      "tags", name));
  if (found) {
    db::Statement back = ORLIX_TRY(db::sql::first_row(conn, kOneTag, *found));
    return read_tag(back);
  }
  ORLIX_TRY(db::sql::execute(conn, "INSERT INTO tags (name, tag_type, created_at, deleted) VALUES (?, ?, ?, 0)", name,
                             tag_type, created_at_ms));
  return TagRecord{conn.last_insert_rowid(), name, tag_type, created_at_ms, 0};
}

std::expected<void, std::string> link_tags(db::Connection& conn, const std::vector<std::int64_t>& asset_ids,
                                           const std::vector<std::int64_t>& tag_ids, const ChangeProgress& progress) {
  return change_tag_links(conn, asset_ids, tag_ids, TagChange::Link, progress);
}

std::expected<void, std::string> unlink_tags(db::Connection& conn, const std::vector<std::int64_t>& asset_ids,
                                             const std::vector<std::int64_t>& tag_ids, const ChangeProgress& progress) {
  return change_tag_links(conn, asset_ids, tag_ids, TagChange::Unlink, progress);
}

std::expected<void, std::string> soft_delete_tag(db::Connection& conn, std::int64_t tag_id) {
  auto type_row = db::sql::first_row(conn, "SELECT tag_type FROM tags WHERE id = ?", tag_id);
  if (!type_row) return std::unexpected("Failed to get tag type: " + type_row.error());
  auto type = db::sql::text_column(*type_row, 0);
  if (!type) return std::unexpected("Failed to get tag type: " + type.error());
  type_row->reset();
  log::out("[Backend] 🗑️ delete_tag called: tag_id={}, tag_type={}", tag_id, *type);
  log::out("[Backend] 🗑️ Soft-deleting tag (type: {}): {}", *type, tag_id);
  const std::int64_t changed = ORLIX_TRY_WITH(
      db::sql::execute(conn, "UPDATE tags SET deleted = 1 WHERE id = ?", tag_id), "Failed to soft-delete tag: {}");
  log::out("[Backend] 🗑️ Updated {} tags (set deleted=1) for tag {}", changed, tag_id);
  log::out("[Backend] 🗑️ Tag {} still has {} asset_tags links (will be restored on restore)", tag_id,
           link_count(conn, tag_id));
  auto flag = db::sql::first_row(conn, "SELECT deleted FROM tags WHERE id = ?", tag_id);
  log::out("[Backend] 🗑️ Verification: tag {} now has deleted={}", tag_id, flag ? flag->column_int64(0) : 0);
  return {};
}

std::expected<void, std::string> restore_tag(db::Connection& conn, std::int64_t tag_id) {
  log::out("[Backend] 🔄 restore_tag called: tag_id={}", tag_id);
  const std::int64_t changed = ORLIX_TRY_WITH(
      db::sql::execute(conn, "UPDATE tags SET deleted = 0 WHERE id = ?", tag_id), "Failed to restore tag: {}");
  log::out("[Backend] 🔄 Updated {} tags (set deleted=0) for tag {}", changed, tag_id);
  // The statement counts the row it matched even when its flag was 0 already: none is no tag.
  if (changed == 0) return std::unexpected(fmt::format("Tag not found: {}", tag_id));
  log::out("[Backend] 🔄 Tag {} restored and will appear on {} assets", tag_id, link_count(conn, tag_id));
  return {};
}

}  // namespace orlix::organize
