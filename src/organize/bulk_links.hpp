#pragma once
// Link changes of many assets applied set-wise, inside the caller's write transaction.
//
// Every membership and tag link keeps its counters (assets per type and trash flag, per
// collection, per filed type, per tag), the trash flag of its asset and the search row by
// triggers that fire once per row. For a change of many links these functions set those
// triggers aside (dropped, and created again from their stored text before the caller's
// commit, so no other connection ever sees the library without them) and do the same work in
// a few statements over the whole set: the links, then the flags, the counters and the search
// rows once each. The result is the one the triggers give, row for row.
//
// The working sets are temporary tables of the connection (`temp.bulk_*`). A library whose
// triggers are not all there in the form they are written today keeps them: `SetAside::begin`
// then answers none and the caller changes the links with the triggers firing.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::db {
class Connection;
}

namespace orlix::organize::bulk {

// Creates (once per connection) and empties the working tables. No transaction needed.
std::expected<void, std::string> prepare_work_tables(db::Connection& conn);

// Which triggers a change sets aside: those of membership links (with the trash flag's and
// the package sizes' own) or those of tag links.
enum class Links { Memberships, Tags };

// The triggers of one kind of link, set aside for the current transaction.
//
// Its connection folds the log back automatically only once the log has outgrown 64 MB, from
// then on: a checkpoint after every part of a long change would copy back most pages of the
// trash flag's sort indexes and flush the library file each time, which cost more than the
// part itself. Automatic checkpoints stay on. While a change cut into parts runs, its connection
// folds only past `db::kChangeFoldBytes`, and once at its end (`db::ChangeFold`).
class SetAside {
 public:
  // Drops the triggers; none when one of them is missing or of another form (nothing dropped).
  static std::expected<std::optional<SetAside>, std::string> begin(db::Connection& conn, Links links);
  // Creates them again from their stored text. Must run before the transaction commits.
  std::expected<void, std::string> restore();

 private:
  SetAside(db::Connection& conn, std::vector<std::string> texts) : conn_(&conn), texts_(std::move(texts)) {}
  db::Connection* conn_;
  std::vector<std::string> texts_;
};

// Sets the connection's automatic fold to the one `SetAside` gives it (past 64 MB of log), for
// good; a connection that folds less often, or never, stays as it is.
std::expected<void, std::string> fold_less_often(db::Connection& conn);

// How a write runs: with the triggers set aside (the counters, flags and search rows written
// here) or firing; and whether each pair is also recorded in the journal
// (`temp.bulk_journal_links`, `temp.bulk_journal_tags`) so that a failed long change can be
// undone.
struct Write {
  bool aside = false;
  bool journal = false;
};

// The membership pairs to write are in `temp.bulk_pairs` (asset_id, collection_id, added_at):
// distinct, and none linked yet (`add_links`) or every one linked (`remove_links`). Each writes
// the links and everything the triggers keep for them.
std::expected<void, std::string> add_links(db::Connection& conn, Write how);
std::expected<void, std::string> remove_links(db::Connection& conn, Write how);

// The tag pairs are in `temp.bulk_tag_pairs` (asset_id, tag_id), under the same rules.
std::expected<void, std::string> add_tag_links(db::Connection& conn, Write how);
std::expected<void, std::string> remove_tag_links(db::Connection& conn, Write how);

// Fill `temp.bulk_pairs` for the assets of the JSON array `ids`: the pairs to add to
// `collection_id` (the ids not linked to it yet), to remove from it, or to remove from every
// user collection. Answer the number of pairs.
std::expected<std::int64_t, std::string> pairs_to_add(db::Connection& conn, std::string_view ids,
                                                      const std::string& collection_id, std::int64_t added_at);
std::expected<std::int64_t, std::string> pairs_to_remove(db::Connection& conn, std::string_view ids,
                                                         const std::string& collection_id);
std::expected<std::int64_t, std::string> pairs_in_user_collections(db::Connection& conn, std::string_view ids);

// Fill `temp.bulk_tag_pairs` with every (asset, tag) of the two JSON arrays not linked yet, or
// every one that is linked.
std::expected<std::int64_t, std::string> tag_pairs_to_add(db::Connection& conn, std::string_view asset_ids,
                                                          std::string_view tag_ids);
std::expected<std::int64_t, std::string> tag_pairs_to_remove(db::Connection& conn, std::string_view asset_ids,
                                                             std::string_view tag_ids);

// Undo of the journal, for the assets whose ids lie in (after, up_to]: each pair is put back as
// the first journal entry found it (absent, or linked with its `added_at`), skipping an asset
// or collection that is gone meanwhile. Runs in the caller's transaction; `aside` tells whether
// the triggers of both kinds of link are set aside.
std::expected<void, std::string> undo_range(db::Connection& conn, std::int64_t after, std::int64_t up_to, bool aside);

}  // namespace orlix::organize::bulk
