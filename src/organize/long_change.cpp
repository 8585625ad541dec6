#include "organize/long_change.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "db/busy_wait.hpp"
#include "db/connection_setup.hpp"
#include "db/connection.hpp"
#include "db/sql.hpp"
#include "db/transaction.hpp"
#include "organize/bulk_links.hpp"
#include "util/clock.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::organize {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A part's transaction aims at this long: well inside the second another writer may be kept
// waiting. Each part writes out every page its ids touch in the sort and search indexes, which at
// a million assets is most of them whatever the part's size, so fewer, longer parts write less.
constexpr auto kPartTarget = milliseconds(500);
constexpr auto kReportEvery = milliseconds(250);
// Assets per transaction of an undo.
constexpr std::size_t kUndoPart = 5000;

namespace sql = db::sql;

std::string json_ids(std::span<const std::int64_t> ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

// The journal of one change in the library: the connection's journal (organize/bulk_links.hpp)
// holds every pair of the change, and each part copies the rows it added there into the
// library's tables inside its own transaction.
class Journal {
 public:
  // No change row yet: the first part opens it.
  Journal() = default;
  // The change row of a change the library's journal already holds.
  explicit Journal(std::int64_t id) : id_(id) {}

  // Inside a part's transaction: opens the change row (first part) and copies the pairs the
  // part journalled. The copied marks move only once `committed` is told.
  std::expected<void, std::string> keep(db::Connection& conn, std::string_view command, std::size_t total) {
    if (id_ == 0) {
      ORLIX_TRY(sql::execute(conn, "INSERT INTO long_changes (command, total, started_at) VALUES (?, ?, ?)", command,
                             static_cast<std::int64_t>(total), clock::unix_seconds()));
      pending_id_ = conn.last_insert_rowid();
    }
    const std::int64_t id = id_ != 0 ? id_ : pending_id_;
    ORLIX_TRY(sql::execute(conn,
                           "INSERT INTO long_change_links (change_id, seq, added, asset_id, collection_id, added_at) "
                           "SELECT ?1, seq, added, asset_id, collection_id, added_at FROM temp.bulk_journal_links WHERE "
                           "seq > ?2 ORDER BY seq",
                           id, links_));
    ORLIX_TRY(sql::execute(conn,
                           "INSERT INTO long_change_tags (change_id, seq, added, asset_id, tag_id) SELECT ?1, seq, added, "
                           "asset_id, tag_id FROM temp.bulk_journal_tags WHERE seq > ?2 ORDER BY seq",
                           id, tags_));
    pending_links_ = ORLIX_TRY(conn.query_int64("SELECT COALESCE(MAX(seq), 0) FROM temp.bulk_journal_links"));
    pending_tags_ = ORLIX_TRY(conn.query_int64("SELECT COALESCE(MAX(seq), 0) FROM temp.bulk_journal_tags"));
    return {};
  }
  void committed() {
    if (id_ == 0) id_ = pending_id_;
    links_ = pending_links_;
    tags_ = pending_tags_;
  }

  // Inside the transaction of the change's last step: its committed rows go. With no other
  // change under way the tables are emptied whole, which costs no look at each row.
  std::expected<void, std::string> clear(db::Connection& conn) const {
    if (!open()) return {};
    ORLIX_TRY(sql::execute(conn, "DELETE FROM long_changes WHERE id = ?", id_));
    if (ORLIX_TRY(conn.query_int64("SELECT EXISTS (SELECT 1 FROM long_changes)")) == 0)
      return conn.exec("DELETE FROM long_change_links; DELETE FROM long_change_tags");
    ORLIX_TRY(sql::execute(conn, "DELETE FROM long_change_links WHERE change_id = ?", id_));
    ORLIX_TRY(sql::execute(conn, "DELETE FROM long_change_tags WHERE change_id = ?", id_));
    return {};
  }
  // Whether a committed part opened the change row.
  bool open() const { return id_ != 0; }

 private:
  std::int64_t id_ = 0, pending_id_ = 0;
  std::int64_t links_ = 0, tags_ = 0, pending_links_ = 0, pending_tags_ = 0;
};

// Writes one part in one transaction: `apply(ids as a JSON array, how)`, then `also()` before
// the commit. `set_wise` is decided once for a whole change, so that parts which shrink on a slow
// library never fall back to the row triggers, which cost more per id than the part saved.
template <class Apply, class Also>
std::expected<void, std::string> run_part(db::Connection& conn, std::span<const std::int64_t> ids, bulk::Links links,
                                          bool journal, bool set_wise, const Apply& apply, const Also& also) {
  auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  std::optional<bulk::SetAside> aside;
  if (set_wise) aside = ORLIX_TRY(bulk::SetAside::begin(conn, links));
  ORLIX_TRY(apply(json_ids(ids), bulk::Write{.aside = aside.has_value(), .journal = journal}));
  if (aside) ORLIX_TRY(aside->restore());
  ORLIX_TRY(also());
  return tx.commit();
}

// Puts back every pair the connection's journal holds, a few thousand assets per transaction;
// the last one clears the change's journal in the library. Answers how many assets it put back.
std::expected<std::size_t, std::string> undo(db::Connection& conn, const ChangeLimits& limits, const Journal& journal) {
  const std::vector<std::int64_t> assets = ORLIX_TRY(bulk::journal_assets(conn));
  if (assets.empty()) {
    if (!journal.open()) return 0;
    auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
    ORLIX_TRY(journal.clear(conn));
    ORLIX_TRY(tx.commit());
    return 0;
  }
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  const std::size_t per_part = std::max(limits.first_part, kUndoPart);
  for (std::size_t from = 0; from < assets.size(); from += per_part) {
    const std::size_t to = std::min(from + per_part, assets.size());
    const std::int64_t up_to = assets[to - 1];
    auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
    std::optional<bulk::SetAside> memberships = ORLIX_TRY(bulk::SetAside::begin(conn, bulk::Links::Memberships));
    std::optional<bulk::SetAside> tags;
    if (memberships) {
      tags = ORLIX_TRY(bulk::SetAside::begin(conn, bulk::Links::Tags));
      if (!tags) {
        ORLIX_TRY(memberships->restore());
        memberships.reset();
      }
    }
    ORLIX_TRY(bulk::undo_range(conn, after, up_to, memberships.has_value()));
    if (memberships) ORLIX_TRY(memberships->restore());
    if (tags) ORLIX_TRY(tags->restore());
    if (to == assets.size()) ORLIX_TRY(journal.clear(conn));
    ORLIX_TRY(tx.commit());
    after = up_to;
    if (to < assets.size()) db::let_waiting_writers_in();
  }
  return assets.size();
}

template <class Apply>
std::expected<void, std::string> run_change(db::Connection& conn, std::span<const std::int64_t> ids, bulk::Links links,
                                            const Apply& apply, const ChangeProgress& progress,
                                            const ChangeLimits& limits) {
  ORLIX_TRY(bulk::prepare_work_tables(conn));
  auto nothing = [] { return std::expected<void, std::string>(); };
  const bool set_wise = ids.size() >= limits.set_wise_from;
  std::optional<db::ChangeCache> cache;
  if (set_wise) cache.emplace(conn);
  if (ids.size() <= limits.one_transaction_up_to) return run_part(conn, ids, links, false, set_wise, apply, nothing);

  const std::string command =
      !progress.command.empty() ? progress.command : links == bulk::Links::Tags ? "change of tags" : "change of memberships";
  const std::size_t total = ids.size();
  std::size_t done = 0;
  std::size_t part = limits.first_part;
  Journal journal;
  // The first part is reported as soon as it is written; the page shows its card from it.
  auto reported = Clock::time_point{};
  while (done < total) {
    const std::size_t n = std::min(part, total - done);
    const bool last = done + n == total;
    const auto started = Clock::now();
    auto keep = [&]() -> std::expected<void, std::string> {
      if (last) return journal.clear(conn);
      return journal.keep(conn, command, total);
    };
    if (auto written = run_part(conn, ids.subspan(done, n), links, true, set_wise, apply, keep); !written) {
      if (auto undone = undo(conn, limits, journal); !undone)
        return std::unexpected(
            fmt::format("{} (undoing the parts already written failed: {})", written.error(), undone.error()));
      return written;
    }
    journal.committed();
    done += n;
    const auto now = Clock::now();
    const double took = std::max<double>(std::chrono::duration<double>(now - started).count(), 0.001);
    part = std::clamp<std::size_t>(static_cast<std::size_t>(static_cast<double>(n) *
                                                            std::chrono::duration<double>(kPartTarget).count() / took),
                                   limits.smallest_part, std::max(limits.smallest_part, limits.largest_part));
    if (progress.tell && (done == total || now - reported >= kReportEvery)) {
      progress.tell(done, total);
      reported = now;
    }
    if (done < total) db::let_waiting_writers_in();
  }
  return {};
}

}  // namespace

std::expected<void, std::string> change_memberships(db::Connection& conn, std::span<const std::int64_t> asset_ids,
                                                    std::span<const MembershipStep> steps, std::int64_t added_at,
                                                    const ChangeProgress& progress, const ChangeLimits& limits) {
  auto apply = [&](const std::string& ids, bulk::Write how) -> std::expected<void, std::string> {
    for (const MembershipStep& step : steps) {
      switch (step.kind) {
        case MembershipStep::Kind::Add:
          if (ORLIX_TRY(bulk::pairs_to_add(conn, ids, step.collection_id, added_at)) > 0)
            ORLIX_TRY(bulk::add_links(conn, how));
          break;
        case MembershipStep::Kind::Remove:
          if (ORLIX_TRY(bulk::pairs_to_remove(conn, ids, step.collection_id)) > 0)
            ORLIX_TRY(bulk::remove_links(conn, how));
          break;
        case MembershipStep::Kind::RemoveFromAllUserCollections:
          if (ORLIX_TRY(bulk::pairs_in_user_collections(conn, ids)) > 0) ORLIX_TRY(bulk::remove_links(conn, how));
          break;
      }
    }
    return {};
  };
  return run_change(conn, asset_ids, bulk::Links::Memberships, apply, progress, limits);
}

std::expected<void, std::string> change_tag_links(db::Connection& conn, std::span<const std::int64_t> asset_ids,
                                                  std::span<const std::int64_t> tag_ids, TagChange change,
                                                  const ChangeProgress& progress, const ChangeLimits& limits) {
  const std::string tags = json_ids(tag_ids);
  auto apply = [&](const std::string& ids, bulk::Write how) -> std::expected<void, std::string> {
    if (change == TagChange::Link) {
      if (ORLIX_TRY(bulk::tag_pairs_to_add(conn, ids, tags)) > 0) ORLIX_TRY(bulk::add_tag_links(conn, how));
    } else if (ORLIX_TRY(bulk::tag_pairs_to_remove(conn, ids, tags)) > 0) {
      ORLIX_TRY(bulk::remove_tag_links(conn, how));
    }
    return {};
  };
  return run_change(conn, asset_ids, bulk::Links::Tags, apply, progress, limits);
}

std::expected<void, std::string> undo_interrupted_changes(db::Connection& conn, const ChangeLimits& limits) {
  struct Left {
    std::int64_t id;
    std::string command;
  };
  std::vector<Left> left;
  {
    db::Statement st = ORLIX_TRY(conn.prepare("SELECT id, command FROM long_changes ORDER BY id DESC"));
    sql::Rows rows(st);
    for (const db::Statement& row : rows) left.push_back({row.column_int64(0), row.column_text(1)});
    if (rows.error()) return std::unexpected(*rows.error());
  }
  for (const Left& change : left) {
    // The change's pairs back into the connection's journal, where the undo reads them.
    ORLIX_TRY(bulk::prepare_work_tables(conn));
    ORLIX_TRY(sql::execute(conn,
                           "INSERT INTO temp.bulk_journal_links (seq, added, asset_id, collection_id, added_at) SELECT "
                           "seq, added, asset_id, collection_id, added_at FROM long_change_links WHERE change_id = ?",
                           change.id));
    ORLIX_TRY(sql::execute(conn,
                           "INSERT INTO temp.bulk_journal_tags (seq, added, asset_id, tag_id) SELECT seq, added, "
                           "asset_id, tag_id FROM long_change_tags WHERE change_id = ?",
                           change.id));
    const std::size_t put_back = ORLIX_TRY(undo(conn, limits, Journal(change.id)));
    log::out("[Orlix] ↩️ Rolled back the unfinished {}: {} ids put back as they were", change.command, put_back);
  }
  if (!left.empty()) ORLIX_TRY(bulk::prepare_work_tables(conn));
  return {};
}

}  // namespace orlix::organize
