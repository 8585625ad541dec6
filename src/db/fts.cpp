/*
 * Builds the SQL texts of the contentless form's nine triggers and runs none of them. The four
 * link triggers share one template, the other five are fixed texts.
 */
#include "db/fts.hpp"

#include <fmt/format.h>

namespace orlix::db::fts {

// `asset_id` goes in twice, for the delete command and for the SELECT that writes the row anew:
// "new.asset_id" after an insert, "old.asset_id" after a delete. When the asset is gone, that
// SELECT yields no row. Arguments enter the SQL unescaped.
std::string contentless_link_trigger(std::string_view name, std::string_view event, std::string_view asset_id) {
  return fmt::format(
      "CREATE TRIGGER {} {} BEGIN INSERT INTO assets_fts(assets_fts, rowid) VALUES('delete', {}); INSERT INTO assets_fts(rowid, name, tags, collections, description) SELECT a.id, a.name, COALESCE((SELECT GROUP_CONCAT(name, ' ') FROM (SELECT DISTINCT t.name FROM tags t JOIN asset_tags at ON t.id = at.tag_id WHERE at.asset_id = a.id AND (t.deleted = 0 OR t.deleted IS NULL))), ''), COALESCE((SELECT GROUP_CONCAT(name, ' ') FROM (SELECT DISTINCT c.name FROM collections c JOIN asset_collections ac ON c.id = ac.collection_id WHERE ac.asset_id = a.id)), ''), COALESCE(a.description, '') FROM assets a WHERE a.id = {}; END;",
      name, event, asset_id, asset_id);
}

// The insert trigger is the stored form's: a plain INSERT, with tags and collections left empty
// until links arrive.
std::array<std::string, 9> contentless_triggers() {
  return {{
      std::string(kStoredAssetsAi),
      std::string(kContentlessAssetsAd),
      std::string(kContentlessAssetsAu),
      contentless_link_trigger("asset_tags_ad", "AFTER DELETE ON asset_tags", "old.asset_id"),
      contentless_link_trigger("asset_tags_ai", "AFTER INSERT ON asset_tags", "new.asset_id"),
      contentless_link_trigger("asset_collections_ad", "AFTER DELETE ON asset_collections", "old.asset_id"),
      contentless_link_trigger("asset_collections_ai", "AFTER INSERT ON asset_collections", "new.asset_id"),
      std::string(kContentlessCollectionsAuName),
      std::string(kContentlessTagsAuAfterDeletedChange),
  }};
}

}  // namespace orlix::db::fts
