/*
 * Changes collection and tag links in whole sets instead of row by row. A selecting function fills
 * a temporary pair table, then an add or remove function applies those pairs. With `aside` it also
 * does, set-wise, the work of the triggers that `SetAside` dropped: counters, trash flags and
 * search texts. With `journal` it logs the pairs, from which `undo_range` restores a range of
 * assets. The work tables must be prepared first, the pair table refilled before each write, and
 * the triggers restored after the last one.
 */
#include "organize/bulk_links.hpp"

#include <fmt/format.h>

#include <array>
#include <span>

#include "db/connection.hpp"
#include "db/fts.hpp"
#include "db/fts_recovery.hpp"
#include "db/row_reader.hpp"
#include "db/schema.hpp"
#include "db/sql.hpp"
#include "db/system_ids.hpp"
#include "util/expected.hpp"

namespace orlix::organize::bulk {

namespace sql = db::sql;

namespace {

// Every statement below is driven by its working set: a CROSS JOIN keeps the temporary table the
// outer loop. The planner has no statistics of temporary tables and would otherwise choose to
// walk a whole index of the library's links, tags or assets, once per part of a long change,
// probing each entry in the working set.
constexpr std::string_view kWorkTables =
    "CREATE TEMP TABLE IF NOT EXISTS bulk_pairs (asset_id INTEGER NOT NULL, collection_id TEXT NOT NULL, added_at "
    "INTEGER, PRIMARY KEY (asset_id, collection_id)) WITHOUT ROWID; "
    "CREATE TEMP TABLE IF NOT EXISTS bulk_tag_pairs (asset_id INTEGER NOT NULL, tag_id INTEGER NOT NULL, PRIMARY KEY "
    "(asset_id, tag_id)) WITHOUT ROWID; "
    "CREATE TEMP TABLE IF NOT EXISTS bulk_filed (id INTEGER PRIMARY KEY); "
    "CREATE TEMP TABLE IF NOT EXISTS bulk_flip (id INTEGER PRIMARY KEY); "
    "CREATE TEMP TABLE IF NOT EXISTS bulk_journal_links (seq INTEGER PRIMARY KEY, added INTEGER NOT NULL, asset_id "
    "INTEGER NOT NULL, collection_id TEXT NOT NULL, added_at INTEGER); "
    "CREATE INDEX IF NOT EXISTS temp.bulk_journal_links_pair ON bulk_journal_links (asset_id, collection_id, seq); "
    "CREATE TEMP TABLE IF NOT EXISTS bulk_journal_tags (seq INTEGER PRIMARY KEY, added INTEGER NOT NULL, asset_id "
    "INTEGER NOT NULL, tag_id INTEGER NOT NULL); "
    "CREATE INDEX IF NOT EXISTS temp.bulk_journal_tags_pair ON bulk_journal_tags (asset_id, tag_id, seq); "
    "DELETE FROM temp.bulk_pairs; DELETE FROM temp.bulk_tag_pairs; DELETE FROM temp.bulk_filed; "
    "DELETE FROM temp.bulk_flip; DELETE FROM temp.bulk_journal_links; DELETE FROM temp.bulk_journal_tags;";

// The log's size, in pages, past which a connection that changes links set-wise folds it back.
constexpr std::int64_t kFoldLogAbovePages = 16384;

// The triggers each kind of link fires, directly or through its asset's trash flag.
constexpr std::array<std::string_view, 17> kMembershipTriggers{{
    "asset_collections_ai",
    "asset_collections_ad",
    "asset_trash_ai",
    "asset_trash_ad",
    "collection_counts_ai",
    "collection_counts_ad",
    "filed_counts_ai",
    "filed_counts_ad",
    "asset_counts_au",
    "trash_stamp_au",
    "collection_counts_asset_au",
    "filed_counts_asset_au",
    "tag_counts_asset_au",
    "content_sizes_trash_au",
    "size_total_packages_au",
    "membership_total_ai",
    "membership_total_ad",
}};
// Tag links do not move an asset's trash flag, so the triggers on assets and package sizes can
// stay. The reverse does not hold: a Trash link moves the flag, which is why the list above also
// names a tag counter trigger.
constexpr std::array<std::string_view, 4> kTagTriggers{
    {"asset_tags_ai", "asset_tags_ad", "tag_counts_ai", "tag_counts_ad"}};

// The text a trigger is stored with when the library made it as written today: the search
// index's form as it stands, the counters' without their IF NOT EXISTS (which the database
// drops from the stored text).
std::optional<std::string> written_form(std::string_view name) {
  // The blank after the name keeps a short name from matching a longer one that begins with it.
  for (std::string_view text : db::fts::kStoredTriggers)
    if (text.starts_with(fmt::format("CREATE TRIGGER {} ", name))) return std::string(text);
  const std::string head = fmt::format("CREATE TRIGGER IF NOT EXISTS {} ", name);
  auto search = [&](std::span<const std::string_view> texts) -> std::optional<std::string> {
    // Cuts the 29 characters up to the name (`sizeof` also counts the closing zero) and puts the
    // short head back: "CREATE TRIGGER IF NOT EXISTS tag_counts_ai ..." becomes "CREATE TRIGGER
    // tag_counts_ai ...".
    for (std::string_view text : texts)
      if (text.starts_with(head))
        return "CREATE TRIGGER " + std::string(text.substr(sizeof("CREATE TRIGGER IF NOT EXISTS ") - 1));
    return std::nullopt;
  };
  namespace s = db::schema;
  // A braced list to loop over needs one element type; the spans give it whatever the length of
  // each trigger list.
  for (auto list : {std::span<const std::string_view>(s::kTrashAndCountTriggers),
                    std::span<const std::string_view>(s::kTrashStampTriggers),
                    std::span<const std::string_view>(s::kCollectionCountTriggers),
                    std::span<const std::string_view>(s::kFiledCountTriggers),
                    std::span<const std::string_view>(s::kTagCountTriggers),
                    std::span<const std::string_view>(s::kContentSizeTriggers),
                    std::span<const std::string_view>(s::kLibrarySizeTotalTriggers),
                    std::span<const std::string_view>(s::kMembershipTotalTriggers)})
    if (auto found = search(list)) return found;
  // No list knows the name. `SetAside::begin` then leaves all the triggers in place.
  return std::nullopt;
}

// For statements without parameters whose count of changed rows does not matter; where the count
// decides something, `sql::execute` is called directly.
std::expected<void, std::string> run(db::Connection& conn, std::string_view text) {
  ORLIX_TRY(sql::execute(conn, text));
  return {};
}

// The collection names of the listed assets, as the membership triggers write them.
constexpr std::string_view kRewriteCollectionNames =
    "UPDATE assets_fts SET collections = (SELECT COALESCE(GROUP_CONCAT(name, ' '), '') FROM (SELECT DISTINCT c.name "
    "FROM collections c JOIN asset_collections ac ON c.id = ac.collection_id WHERE ac.asset_id = assets_fts.rowid)) "
    "WHERE rowid IN (SELECT DISTINCT asset_id FROM temp.bulk_pairs)";
// The live tag names of the listed assets, as the tag triggers write them.
constexpr std::string_view kRewriteTagNames =
    "UPDATE assets_fts SET tags = (SELECT COALESCE(GROUP_CONCAT(name, ' '), '') FROM (SELECT DISTINCT t.name FROM tags "
    "t JOIN asset_tags at ON t.id = at.tag_id WHERE at.asset_id = assets_fts.rowid AND (t.deleted = 0 OR t.deleted IS "
    "NULL))) WHERE rowid IN (SELECT DISTINCT asset_id FROM temp.bulk_tag_pairs)";

// The statements below splice the collections' rules into their text, laid out by hand.
// clang-format off
// Sets the trash flag of the assets in `temp.bulk_flip` (each of which has the other value)
// and moves every counter that holds the flag: per type, per collection link, per filed type,
// per tag link, and the package rows (whose change drops the kept library size).
std::expected<void, std::string> flip_trash_flag(db::Connection& conn, int to) {
  // Every listed asset really changes its flag, so a plain count is the exact difference. Three
  // listed assets of one type add 3 to that type's `trashed` on the way into the Trash and take 3
  // off on the way out.
  const int sign = to == 1 ? 1 : -1;
  ORLIX_TRY(run(conn, fmt::format("UPDATE assets SET in_trash = {} WHERE id IN (SELECT id FROM temp.bulk_flip)", to)));
  ORLIX_TRY(run(conn, db::schema::kTrashStampNew));
  // Only `trashed` moves here and in the statements below; `assets` counts an asset whether it is
  // in the Trash or not.
  ORLIX_TRY(run(conn, fmt::format("UPDATE asset_type_counts SET trashed = trashed + {} * x.n FROM (SELECT a.asset_type "
                                  "AS ty, COUNT(*) AS n FROM temp.bulk_flip f CROSS JOIN assets a ON a.id = f.id GROUP "
                                  "BY a.asset_type) AS x WHERE asset_type_counts.asset_type = x.ty",
                                  sign)));
  // An asset moves one row for each collection it is linked to: with links to two ordinary
  // collections and to the Trash, two rows change. The Trash's own link is left out, as it is
  // where links are added and removed, so the three places must keep the same condition.
  ORLIX_TRY(run(conn, fmt::format("UPDATE collection_type_counts SET trashed = trashed + {} * x.n FROM (SELECT "
                                  "ac.collection_id AS cid, a.asset_type AS ty, COUNT(*) AS n FROM temp.bulk_flip f "
                                  "CROSS JOIN assets a ON a.id = f.id CROSS JOIN asset_collections ac ON ac.asset_id = "
                                  "f.id WHERE ac.collection_id <> " ORLIX_TRASH_ID_SQL " GROUP BY 1, 2) AS x WHERE "
                                  "collection_type_counts.collection_id = x.cid AND collection_type_counts.asset_type = x.ty",
                                  sign)));
  // The filing test is a condition and not a join, so an asset counts once here however many
  // filing links it has.
  ORLIX_TRY(run(conn, fmt::format("UPDATE filed_type_counts SET trashed = trashed + {} * x.n FROM (SELECT a.asset_type "
                                  "AS ty, COUNT(*) AS n FROM temp.bulk_flip f CROSS JOIN assets a ON a.id = f.id WHERE "
                                  ORLIX_FILED_LINK("f.id") " GROUP BY 1) AS x WHERE filed_type_counts.asset_type = x.ty",
                                  sign)));
  // One step for each tag link, with no look at whether the tag is deleted; the rows of deleted
  // tags keep in step too.
  ORLIX_TRY(run(conn, fmt::format("UPDATE tag_asset_counts SET trashed = trashed + {} * x.n FROM (SELECT at.tag_id AS "
                                  "tid, COUNT(*) AS n FROM temp.bulk_flip f CROSS JOIN asset_tags at ON at.asset_id = "
                                  "f.id GROUP BY 1) AS x WHERE tag_asset_counts.tag_id = x.tid",
                                  sign)));
  const std::int64_t packages = ORLIX_TRY(sql::execute(
      conn, fmt::format("UPDATE asset_content_sizes SET in_trash = {} WHERE asset_id IN (SELECT id FROM temp.bulk_flip)", to)));
  // When no package row was among the flips, the kept total does not depend on this change and can
  // stay.
  if (packages > 0) ORLIX_TRY(run(conn, "DELETE FROM library_size_total"));
  return {};
}

// The assets of `temp.bulk_pairs` linked to or unlinked from the Trash whose flag is not yet
// `to`: their flag follows the link, with every counter that holds it.
std::expected<void, std::string> flag_trash_pairs(db::Connection& conn, int to) {
  // The table is shared by all calls. Assets left from an earlier flip would be flipped and
  // counted a second time.
  ORLIX_TRY(run(conn, "DELETE FROM temp.bulk_flip"));
  // Leaving out assets that already have the flag matters for the counters: an asset flagged
  // before it got its Trash link would otherwise raise every `trashed` count twice.
  const std::int64_t flips = ORLIX_TRY(sql::execute(
      conn, fmt::format("INSERT INTO temp.bulk_flip (id) SELECT DISTINCT p.asset_id FROM temp.bulk_pairs p CROSS JOIN "
                        "assets a ON a.id = p.asset_id WHERE p.collection_id = " ORLIX_TRASH_ID_SQL
                        " AND a.in_trash IS NOT {}",
                        to)));
  // A set without Trash pairs lists nothing, which spares it all the flip's statements.
  if (flips > 0) ORLIX_TRY(flip_trash_flag(conn, to));
  return {};
}
// clang-format on

std::expected<void, std::string> journal_links(db::Connection& conn, int added) {
  // `seq` is not given, so SQLite numbers the rows upwards and the journal keeps the order of the
  // changes, on which `undo_range` relies. `added` is 1 for a new link and 0 for a removed one,
  // and `added_at` is kept so that a link put back has its old time.
  return run(conn, fmt::format("INSERT INTO temp.bulk_journal_links (added, asset_id, collection_id, added_at) SELECT "
                               "{}, asset_id, collection_id, added_at FROM temp.bulk_pairs",
                               added));
}

// Works as for the collection links, except that a tag pair has no time to keep.
std::expected<void, std::string> journal_tags(db::Connection& conn, int added) {
  return run(
      conn, fmt::format("INSERT INTO temp.bulk_journal_tags (added, asset_id, tag_id) SELECT {}, asset_id, tag_id FROM "
                        "temp.bulk_tag_pairs",
                        added));
}

}  // namespace

// Temporary tables last as long as their connection, so they may exist already, and then they are
// only emptied. That includes both journals: a call in the middle of a change would throw away
// what `undo_range` needs.
std::expected<void, std::string> prepare_work_tables(db::Connection& conn) { return conn.exec(kWorkTables); }

// Drops the triggers of one kind of link and keeps their texts for `restore`. An empty optional
// means that nothing was dropped; writes must then run without `aside`, because the triggers and
// the set statements together would move each counter twice.
std::expected<std::optional<SetAside>, std::string> SetAside::begin(db::Connection& conn, Links links) {
  const std::span<const std::string_view> names = links == Links::Memberships
                                                      ? std::span<const std::string_view>(kMembershipTriggers)
                                                      : std::span<const std::string_view>(kTagTriggers);
  std::vector<std::string> texts;
  for (std::string_view name : names) {
    const std::optional<std::string> form = written_form(name);
    if (!form) return std::optional<SetAside>();
    auto text = ORLIX_TRY(db::trigger_of_form(conn, name, *form));
    // Giving up here has no effect to reverse, since the first DROP comes after the whole list has
    // passed.
    if (!text) return std::optional<SetAside>();
    texts.push_back(std::move(*text));
  }
  // SQLite drops triggers transactionally, so rolling back an enclosing transaction also brings
  // back those dropped before a failure.
  for (std::string_view name : names) ORLIX_TRY(conn.exec(fmt::format("DROP TRIGGER {}", name)));
  ORLIX_TRY(fold_less_often(conn));
  // The object goes on using this connection in `restore`, so the connection must outlive it.
  return std::optional<SetAside>(SetAside(conn, std::move(texts)));
}

// Raises the number of log pages after which SQLite checkpoints by itself, so that a long change
// is not interrupted by frequent copying into the database file. The setting belongs to this
// connection and is not put back here.
std::expected<void, std::string> fold_less_often(db::Connection& conn) {
  const std::int64_t fold = ORLIX_TRY(conn.query_int64("PRAGMA wal_autocheckpoint"));
  // SQLite's usual 1000 becomes 16384, while 20000 stays. Zero or less means automatic checkpoints
  // are off, and they must not be switched on by this.
  if (fold > 0 && fold < kFoldLogAbovePages)
    ORLIX_TRY(conn.exec(fmt::format("PRAGMA wal_autocheckpoint = {}", kFoldLogAbovePages)));
  return {};
}

// Creates the triggers again from their stored texts. They act on later changes only, so the
// counters and search texts must already be right. The texts go once all have run: a second call
// after a success does nothing, and a failed call keeps them.
std::expected<void, std::string> SetAside::restore() {
  for (const std::string& text : texts_) ORLIX_TRY(conn_->exec(text));
  texts_.clear();
  return {};
}

// The statements below splice the collections' rules into their text, laid out by hand.
// clang-format off
std::expected<void, std::string> add_links(db::Connection& conn, Write how) {
  // The caller fills `temp.bulk_pairs` beforehand with pairs that are not linked yet; this
  // function neither checks nor clears it.
  if (how.journal) ORLIX_TRY(journal_links(conn, 1));
  if (how.aside) {
    // The assets that a new link files for the first time, found before the links are there.
    ORLIX_TRY(run(conn, "DELETE FROM temp.bulk_filed"));
    // An asset that gets two filing links at once must count as one filed asset. DISTINCT sees to
    // that, and without it the second row would also break the table's primary key.
    ORLIX_TRY(run(conn, "INSERT INTO temp.bulk_filed (id) SELECT DISTINCT p.asset_id FROM temp.bulk_pairs p CROSS JOIN "
                        "collections c ON c.id = p.collection_id WHERE " ORLIX_FILED("c") " AND NOT "
                        ORLIX_FILED_LINK("p.asset_id")));
  }
  // The counters below move by the pairs in the working table, so a pair that was linked before
  // would be counted again. `pairs_to_add` leaves such pairs out.
  const std::int64_t added = ORLIX_TRY(sql::execute(conn, "INSERT INTO asset_collections (asset_id, collection_id, "
                                                         "added_at) SELECT asset_id, collection_id, added_at FROM "
                                                         "temp.bulk_pairs"));
  // Without `aside` the triggers are in place and have done the remaining work during the insert.
  if (!how.aside) return {};
  ORLIX_TRY(sql::execute(conn, "UPDATE membership_total SET links = links + ?", added));
  // Counted with the trash flag as it is; the flag's own move below carries every link along.
  ORLIX_TRY(run(conn, "INSERT INTO collection_type_counts (collection_id, asset_type, assets, trashed) SELECT "
                      "p.collection_id, a.asset_type, COUNT(*), SUM(a.in_trash) FROM temp.bulk_pairs p CROSS JOIN "
                      "assets a ON a.id = p.asset_id WHERE p.collection_id <> " ORLIX_TRASH_ID_SQL " GROUP BY "
                      "p.collection_id, a.asset_type ON CONFLICT(collection_id, asset_type) DO UPDATE SET assets = "
                      "assets + excluded.assets, trashed = trashed + excluded.trashed"));
  // `WHERE true` is needed by SQLite's parser, which would otherwise take the ON of ON CONFLICT
  // for a join condition. A type at 10 assets with 2 trashed that gains 3 filed assets, one of
  // them trashed, goes to 13 and 3.
  ORLIX_TRY(run(conn, "INSERT INTO filed_type_counts (asset_type, assets, trashed) SELECT a.asset_type, COUNT(*), "
                      "SUM(a.in_trash) FROM temp.bulk_filed f CROSS JOIN assets a ON a.id = f.id WHERE true GROUP BY "
                      "a.asset_type ON CONFLICT(asset_type) DO UPDATE SET assets = assets + excluded.assets, trashed = "
                      "trashed + excluded.trashed"));
  // Must follow the counting. Say an unflagged asset is linked to A and to the Trash in one set:
  // A's row first gains 1 asset and 0 trashed, then the flip finds the new link and adds 1
  // trashed. Flipping first would count that asset as trashed twice.
  ORLIX_TRY(flag_trash_pairs(conn, 1));
  // Builds each asset's whole text anew from its links, so it has to run after the insert.
  return run(conn, kRewriteCollectionNames);
}

std::expected<void, std::string> remove_links(db::Connection& conn, Write how) {
  // The pairs must be existing links, since the counters are lowered by pair and not by deleted
  // row. For the journal they must also carry the links' real `added_at`.
  if (how.journal) ORLIX_TRY(journal_links(conn, 0));
  if (how.aside) {
    // Takes off the `trashed` share while the flags still have their old value. If a trashed asset
    // loses both A and the Trash, A's row drops by 1 asset and 1 trashed here; the later flip no
    // longer finds that link and leaves A alone.
    ORLIX_TRY(run(conn, "UPDATE collection_type_counts SET assets = assets - x.n, trashed = trashed - x.t FROM (SELECT "
                        "p.collection_id AS cid, a.asset_type AS ty, COUNT(*) AS n, SUM(a.in_trash) AS t FROM "
                        "temp.bulk_pairs p CROSS JOIN assets a ON a.id = p.asset_id WHERE p.collection_id <> " ORLIX_TRASH_ID_SQL
                        " GROUP BY 1, 2) AS x WHERE collection_type_counts.collection_id = x.cid AND "
                        "collection_type_counts.asset_type = x.ty"));
    // The assets that lose a filing link; those left with none are counted out below.
    ORLIX_TRY(run(conn, "DELETE FROM temp.bulk_filed"));
    // Lists each asset once even if it loses several filing links, so it can be counted out only
    // once.
    ORLIX_TRY(run(conn, "INSERT INTO temp.bulk_filed (id) SELECT DISTINCT p.asset_id FROM temp.bulk_pairs p CROSS JOIN "
                        "collections c ON c.id = p.collection_id WHERE " ORLIX_FILED("c")));
  }
  // Finds the rows through the working set and deletes by rowid; `removed` is the number of links
  // that really went.
  const std::int64_t removed = ORLIX_TRY(
      sql::execute(conn, "DELETE FROM asset_collections WHERE rowid IN (SELECT ac.rowid FROM temp.bulk_pairs p CROSS "
                         "JOIN asset_collections ac ON ac.asset_id = p.asset_id AND ac.collection_id = p.collection_id)"));
  if (!how.aside) return {};
  ORLIX_TRY(sql::execute(conn, "UPDATE membership_total SET links = links - ?", removed));
  // Has to run after the delete, because the test looks at the links that are left. An asset filed
  // in A and B that loses only A is still filed and stays counted; one that loses both is taken
  // off once.
  ORLIX_TRY(run(conn, "UPDATE filed_type_counts SET assets = assets - x.n, trashed = trashed - x.t FROM (SELECT "
                      "a.asset_type AS ty, COUNT(*) AS n, SUM(a.in_trash) AS t FROM temp.bulk_filed f CROSS JOIN "
                      "assets a ON a.id = f.id WHERE NOT " ORLIX_FILED_LINK("f.id") " GROUP BY 1) AS x WHERE "
                      "filed_type_counts.asset_type = x.ty"));
  // Runs last among the counters, so the flip lowers `trashed` just for the links that remain: an
  // asset taken out of the Trash but still in A takes 1 off A's `trashed`.
  ORLIX_TRY(flag_trash_pairs(conn, 0));
  // An asset left without collections gets an empty text rather than NULL.
  return run(conn, kRewriteCollectionNames);
}
// clang-format on

std::expected<void, std::string> add_tag_links(db::Connection& conn, Write how) {
  // As with collection links, `temp.bulk_tag_pairs` must hold only pairs that are not linked yet;
  // `tag_pairs_to_add` fills it so.
  if (how.journal) ORLIX_TRY(journal_tags(conn, 1));
  ORLIX_TRY(run(conn, "INSERT INTO asset_tags (asset_id, tag_id) SELECT asset_id, tag_id FROM temp.bulk_tag_pairs"));
  if (!how.aside) return {};
  // A tag without a row gets one: three new pairs, one of them with a trashed asset, give 3 assets
  // and 1 trashed. `WHERE true` again keeps ON CONFLICT from being read as a join.
  ORLIX_TRY(run(conn, "INSERT INTO tag_asset_counts (tag_id, assets, trashed) SELECT p.tag_id, COUNT(*), "
                      "SUM(a.in_trash) FROM temp.bulk_tag_pairs p CROSS JOIN assets a ON a.id = p.asset_id WHERE true "
                      "GROUP BY p.tag_id ON CONFLICT(tag_id) DO UPDATE SET assets = assets + excluded.assets, trashed "
                      "= trashed + excluded.trashed"));
  return run(conn, kRewriteTagNames);
}

// Expects existing links in `temp.bulk_tag_pairs`, for the counters go down by pair. A count that
// reaches 0 keeps its row. No trash flag can change here, so there is no flip to order the steps
// around.
std::expected<void, std::string> remove_tag_links(db::Connection& conn, Write how) {
  if (how.journal) ORLIX_TRY(journal_tags(conn, 0));
  if (how.aside)
    ORLIX_TRY(run(conn, "UPDATE tag_asset_counts SET assets = assets - x.n, trashed = trashed - x.t FROM (SELECT "
                        "p.tag_id AS tid, COUNT(*) AS n, SUM(a.in_trash) AS t FROM temp.bulk_tag_pairs p CROSS JOIN "
                        "assets a ON a.id = p.asset_id GROUP BY 1) AS x WHERE tag_asset_counts.tag_id = x.tid"));
  // Comes before the rewrite of the names, which reads the links that are left.
  ORLIX_TRY(run(conn, "DELETE FROM asset_tags WHERE rowid IN (SELECT at.rowid FROM temp.bulk_tag_pairs p CROSS JOIN "
                      "asset_tags at ON at.asset_id = p.asset_id AND at.tag_id = p.tag_id)"));
  if (!how.aside) return {};
  return run(conn, kRewriteTagNames);
}

// Fills the pair table with the listed assets that are not in the collection yet and returns how
// many there are. `ids` is a JSON array; the primary key with OR IGNORE drops repeats. With [3, 3,
// 5] and asset 5 already linked, one pair is stored and 1 returned.
std::expected<std::int64_t, std::string> pairs_to_add(db::Connection& conn, std::string_view ids,
                                                      const std::string& collection_id, std::int64_t added_at) {
  // The table holds one set at a time, so a selection is lost as soon as the next one is made.
  ORLIX_TRY(run(conn, "DELETE FROM temp.bulk_pairs"));
  return sql::execute(conn,
                      "INSERT OR IGNORE INTO temp.bulk_pairs (asset_id, collection_id, added_at) SELECT j.value, ?2, "
                      "?3 FROM json_each(?1) j WHERE NOT EXISTS (SELECT 1 FROM asset_collections ac WHERE ac.asset_id "
                      "= j.value AND ac.collection_id = ?2)",
                      ids, collection_id, added_at);
}

// Picks the listed assets that are in the collection and returns their number; the others drop out
// in the join. The time is read from the link itself, so the journal can give it back on an undo.
std::expected<std::int64_t, std::string> pairs_to_remove(db::Connection& conn, std::string_view ids,
                                                         const std::string& collection_id) {
  ORLIX_TRY(run(conn, "DELETE FROM temp.bulk_pairs"));
  return sql::execute(conn,
                      "INSERT OR IGNORE INTO temp.bulk_pairs (asset_id, collection_id, added_at) SELECT ac.asset_id, "
                      "ac.collection_id, ac.added_at FROM json_each(?1) j CROSS JOIN asset_collections ac ON "
                      "ac.asset_id = j.value AND ac.collection_id = ?2",
                      ids, collection_id);
}

// Picks the links of the listed assets to user collections. The result counts links and not
// assets: one asset in three such collections and another in none give 3.
std::expected<std::int64_t, std::string> pairs_in_user_collections(db::Connection& conn, std::string_view ids) {
  ORLIX_TRY(run(conn, "DELETE FROM temp.bulk_pairs"));
  return sql::execute(
      conn,
      "INSERT OR IGNORE INTO temp.bulk_pairs (asset_id, collection_id, added_at) SELECT ac.asset_id, "
      "ac.collection_id, ac.added_at FROM json_each(?1) j CROSS JOIN asset_collections ac ON "
      "ac.asset_id = j.value JOIN collections c ON c.id = ac.collection_id WHERE " ORLIX_USER_COLLECTION("c"),
      ids);
}

// Pairs every listed asset with every listed tag, less the pairs that exist. Two assets and three
// tags make 6 candidates; if one is linked already, 5 are stored and returned.
std::expected<std::int64_t, std::string> tag_pairs_to_add(db::Connection& conn, std::string_view asset_ids,
                                                          std::string_view tag_ids) {
  ORLIX_TRY(run(conn, "DELETE FROM temp.bulk_tag_pairs"));
  return sql::execute(conn,
                      "INSERT OR IGNORE INTO temp.bulk_tag_pairs (asset_id, tag_id) SELECT a.value, t.value FROM "
                      "json_each(?1) a, json_each(?2) t WHERE NOT EXISTS (SELECT 1 FROM asset_tags at WHERE "
                      "at.asset_id = a.value AND at.tag_id = t.value)",
                      asset_ids, tag_ids);
}

// The counterpart of the selection above: of the same 6 candidates it keeps the one that is linked
// and returns 1.
std::expected<std::int64_t, std::string> tag_pairs_to_remove(db::Connection& conn, std::string_view asset_ids,
                                                             std::string_view tag_ids) {
  ORLIX_TRY(run(conn, "DELETE FROM temp.bulk_tag_pairs"));
  return sql::execute(conn,
                      "INSERT OR IGNORE INTO temp.bulk_tag_pairs (asset_id, tag_id) SELECT at.asset_id, at.tag_id FROM "
                      "json_each(?1) a JOIN json_each(?2) t JOIN asset_tags at ON at.asset_id = a.value AND at.tag_id "
                      "= t.value",
                      asset_ids, tag_ids);
}

// Puts the links of the assets with ids above `after` and up to `up_to` back as they were before
// the journalled change. The lower bound is exclusive, so a range 0 to 100 followed by 100 to 200
// covers asset 100 once. `aside` must say whether the triggers are dropped at this moment.
std::expected<void, std::string> undo_range(db::Connection& conn, std::int64_t after, std::int64_t up_to, bool aside) {
  // The undo's own writes stay out of the journal, which remains the record of the change alone.
  const Write how{.aside = aside, .journal = false};
  // Every pair the change touched goes, then those that were there before it come back.
  ORLIX_TRY(run(conn, "DELETE FROM temp.bulk_pairs"));
  // Joins with the present links, so a pair that was added and removed again during the change is
  // not taken off the counters a second time.
  ORLIX_TRY(sql::execute(conn,
                         "INSERT OR IGNORE INTO temp.bulk_pairs (asset_id, collection_id, added_at) SELECT "
                         "ac.asset_id, ac.collection_id, ac.added_at FROM temp.bulk_journal_links j CROSS JOIN "
                         "asset_collections ac ON ac.asset_id = j.asset_id AND ac.collection_id = j.collection_id "
                         "WHERE j.asset_id > ?1 AND j.asset_id <= ?2",
                         after, up_to));
  ORLIX_TRY(remove_links(conn, how));
  ORLIX_TRY(run(conn, "DELETE FROM temp.bulk_pairs"));
  // A pair's first entry tells its state before the change. Removed at seq 4 and added at seq 9,
  // it was there before and returns with the time of entry 4; added at 5 and removed at 8, it was
  // not and stays away. Links whose asset or collection no longer exists are not made again.
  ORLIX_TRY(sql::execute(
      conn,
      "INSERT OR IGNORE INTO temp.bulk_pairs (asset_id, collection_id, added_at) SELECT j.asset_id, j.collection_id, "
      "j.added_at FROM temp.bulk_journal_links j WHERE j.asset_id > ?1 AND j.asset_id <= ?2 AND j.added = 0 AND j.seq "
      "= (SELECT MIN(f.seq) FROM temp.bulk_journal_links f WHERE f.asset_id = j.asset_id AND f.collection_id = "
      "j.collection_id) AND EXISTS (SELECT 1 FROM assets a WHERE a.id = j.asset_id) AND EXISTS (SELECT 1 FROM "
      "collections c WHERE c.id = j.collection_id)",
      after, up_to));
  // Restored Trash links set the trash flag again, through the triggers or the flip.
  ORLIX_TRY(add_links(conn, how));

  ORLIX_TRY(run(conn, "DELETE FROM temp.bulk_tag_pairs"));
  // The tag links follow the same two steps: first every journalled pair that is linked now goes.
  ORLIX_TRY(sql::execute(conn,
                         "INSERT OR IGNORE INTO temp.bulk_tag_pairs (asset_id, tag_id) SELECT at.asset_id, at.tag_id "
                         "FROM temp.bulk_journal_tags j CROSS JOIN asset_tags at ON at.asset_id = j.asset_id AND "
                         "at.tag_id = j.tag_id WHERE j.asset_id > ?1 AND j.asset_id <= ?2",
                         after, up_to));
  ORLIX_TRY(remove_tag_links(conn, how));
  ORLIX_TRY(run(conn, "DELETE FROM temp.bulk_tag_pairs"));
  // Again the lowest `seq` decides, and a pair comes back only if that entry is a removal and both
  // its asset and its tag still exist.
  ORLIX_TRY(sql::execute(
      conn,
      "INSERT OR IGNORE INTO temp.bulk_tag_pairs (asset_id, tag_id) SELECT j.asset_id, j.tag_id FROM "
      "temp.bulk_journal_tags j WHERE j.asset_id > ?1 AND j.asset_id <= ?2 AND j.added = 0 AND j.seq = (SELECT "
      "MIN(f.seq) FROM temp.bulk_journal_tags f WHERE f.asset_id = j.asset_id AND f.tag_id = j.tag_id) AND EXISTS "
      "(SELECT 1 FROM assets a WHERE a.id = j.asset_id) AND EXISTS (SELECT 1 FROM tags t WHERE t.id = j.tag_id)",
      after, up_to));
  return add_tag_links(conn, how);
}

}  // namespace orlix::organize::bulk
