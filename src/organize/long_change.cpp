#include "organize/long_change.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "db/busy_wait.hpp"
#include "db/connection_setup.hpp"
#include "db/connection.hpp"
#include "db/library_replaced.hpp"
#include "db/sql.hpp"
#include "db/system_ids.hpp"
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
// waiting, with room for a loaded machine to stretch a part. Each part writes out every page its ids
// touch in the sort and search indexes, which at a million assets is most of them whatever the
// part's size, so longer parts would write less, at the cost of that room.
constexpr auto kPartTarget = milliseconds(250);
constexpr auto kReportEvery = milliseconds(250);
// Assets per transaction of an undo.
constexpr std::size_t kUndoPart = 5000;
// How often the undo of an unfinished change at start prints how far it has got.
constexpr auto kUndoLineEvery = std::chrono::seconds(5);

namespace sql = db::sql;

std::string json_ids(std::span<const std::int64_t> ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

std::atomic<bool> g_cut_short{false};

// The changes cut into parts under way, one per library file at most, and the ones waiting for
// their turn, in the order they came; keyed by the file's device and inode, so that the page's
// name of the library and the connection's agree.
struct Running {
  std::string command;
  std::optional<std::string> change_id;
};
struct Queue {
  std::optional<Running> running;
  std::deque<std::uint64_t> waiting;
};
// Guards g_queues and g_next_ticket; g_running_ended is waited on under it.
std::mutex g_running_mutex;
std::condition_variable g_running_ended;
std::map<std::string, Queue> g_queues;
std::uint64_t g_next_ticket = 0;

std::string turn_key(const std::string& file) {
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return file;
  return fmt::format("{}:{}", st.st_dev, st.st_ino);
}

std::string library_file(db::Connection& conn) {
  const char* name = sqlite3_db_filename(conn.raw(), "main");
  return name != nullptr ? name : "";
}

// Room kept on the library's disk while a change cut into parts runs, given back before an undo
// after a failed part: a file of that size beside the library, removed when the change ends.
constexpr std::int64_t kReserveBytes = std::int64_t{16} << 20;
// What the journal takes in the library per pair, with its indexes, for the estimate of the room
// a change needs (measured: 250-300 bytes).
constexpr std::int64_t kJournalBytesPerPair = 320;

// What the log takes for a change of `assets` assets whose ids lie `gap` apart on average, and of
// `pairs` pairs in all. Measured on a library of 200,000 assets, moves to the Trash of 3,000 to
// 100,000 ids: about 1.1 KB per asset when the ids lie together, as a part then writes the pages
// of the tables and indexes keyed by id once for many assets, growing with the gap (1.9 KB at 2,
// 7 KB at 10, 9.6 KB at 20, 20 KB at 60) as more of those pages hold one asset each, and no more
// than the six pages an asset has in them. The pairs beyond one per asset add their link and
// count rows.
std::int64_t log_estimate(std::size_t assets, double gap, std::size_t pairs) {
  const double per_asset = std::min(1152.0 * std::pow(std::max(gap, 1.0), 0.72), 6.0 * 4096);
  const std::size_t beyond = pairs > assets ? pairs - assets : 0;
  return static_cast<std::int64_t>(per_asset * static_cast<double>(assets)) + static_cast<std::int64_t>(beyond) * 128;
}

class Reserve {
 public:
  explicit Reserve(std::string path) : path_(std::move(path)) {
    if (path_.empty()) return;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      path_.clear();
      return;
    }
    // A disk that cannot give the room keeps no reserve; the change goes on without it.
    if (::posix_fallocate(fd, 0, kReserveBytes) != 0) {
      ::close(fd);
      release();
      return;
    }
    ::close(fd);
  }
  Reserve(const Reserve&) = delete;
  Reserve& operator=(const Reserve&) = delete;
  ~Reserve() { release(); }
  void release() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }

 private:
  std::string path_;
};

std::int64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

constexpr std::int64_t kMB = 1000 * 1000;

// Refuses a change whose log, journal and reserve would not fit on the library's disk.
// `sorted`: the change's ids in order.
std::expected<void, std::string> check_room(const std::string& file, std::span<const std::int64_t> sorted,
                                            std::size_t pairs, std::int64_t bound) {
  if (file.empty()) return {};
  const std::filesystem::path dir = std::filesystem::path(file).parent_path();
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0) return {};
  const std::int64_t free_bytes = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
  const std::int64_t log_now = file_size(file + "-wal");
  const double gap = sorted.empty() ? 1.0
                                    : (static_cast<double>(sorted.back()) - static_cast<double>(sorted.front()) + 1.0) /
                                          static_cast<double>(sorted.size());
  const std::int64_t log = std::max<std::int64_t>(std::min(bound, log_estimate(sorted.size(), gap, pairs)) - log_now,
                                                  0);
  const std::int64_t needed = log + static_cast<std::int64_t>(pairs) * kJournalBytesPerPair + kReserveBytes;
  if (free_bytes >= needed) return {};
  return std::unexpected(fmt::format("Not enough room for this change: it needs about {} MB free on {}, and {} MB are",
                                     (needed + kMB - 1) / kMB, dir.string(), free_bytes / kMB));
}

// The library closed to writes for the rest of the session: a change that could not be undone in
// it stays as its parts left it until the next start undoes it from the journal.
void close_to_writes(const std::string& file, const std::string& text) {
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return;
  db::refuse_writes_to(st.st_dev, st.st_ino, text);
}

// The log's size past which a change folds it between two parts: three quarters of its bound,
// so that the part written after the last fold still fits under it.
std::int64_t bound_of(const std::string& file, const ChangeLimits& limits) {
  return limits.log_bound_bytes > 0 ? limits.log_bound_bytes : log_bound(file.empty() ? 0 : file_size(file));
}
std::int64_t fold_at(const std::string& file, const ChangeLimits& limits) { return bound_of(file, limits) / 4 * 3; }

// The log folded to its end and cut back to nothing when nobody reads older pages, waiting for
// nobody: as far as it gets otherwise.
void fold_and_cut_now(db::Connection& conn) {
  const int wait_ms = conn.busy_timeout_ms();
  conn.busy_timeout(0);
  sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  conn.busy_timeout(wait_ms);
}

// Between two parts: the log folded once it has grown past its threshold. While a reader of older
// pages keeps it from starting over, the change waits here for its next part, holding no lock, and
// the library's other writers go on; a stop ends the wait.
std::expected<void, std::string> fold_between_parts(db::ChangeFold& fold, const std::string& command) {
  bool told = false;
  while (!fold.between_parts()) {
    if (long_changes_cut_short()) return std::unexpected(std::string(kCutShort));
    if (!told) {
      log::out("[Orlix] ⏸️ {} waits before its next part: a reader of older pages keeps the log from starting over",
               command);
      told = true;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  db::let_waiting_writers_in();
  return {};
}

std::string skipped_note(std::size_t gone) {
  return gone == 1 ? std::string("1 asset no longer exists and was skipped")
                   : fmt::format("{} assets no longer exist and were skipped", gone);
}

// While a journal is open, every write of a pair by another call takes the pair out of every
// journal, so that a rollback leaves it as that call wrote it: triggers that exist only between
// the parts of a long change (each part sets them aside for its own writes and makes them again
// before its commit; the step that empties the journal leaves them out), and the pair indexes
// they look through.
//
// A collection or tag deleted meanwhile takes its pairs out too: its id may be given again to
// another (a project's collection is made again under its old id), which an undo must not
// write into.
constexpr std::string_view kWatchOn =
    "CREATE INDEX IF NOT EXISTS long_change_links_pair ON long_change_links (asset_id, collection_id); "
    "CREATE INDEX IF NOT EXISTS long_change_tags_pair ON long_change_tags (asset_id, tag_id); "
    "CREATE INDEX IF NOT EXISTS long_change_links_collection ON long_change_links (collection_id); "
    "CREATE INDEX IF NOT EXISTS long_change_tags_tag ON long_change_tags (tag_id); "
    "CREATE TRIGGER IF NOT EXISTS long_change_collections_ad AFTER DELETE ON collections BEGIN DELETE FROM "
    "long_change_links WHERE collection_id = OLD.id; END; "
    "CREATE TRIGGER IF NOT EXISTS long_change_tag_rows_ad AFTER DELETE ON tags BEGIN DELETE FROM long_change_tags "
    "WHERE tag_id = OLD.id; END; "
    "CREATE TRIGGER IF NOT EXISTS long_change_links_ai AFTER INSERT ON asset_collections BEGIN DELETE FROM "
    "long_change_links WHERE asset_id = NEW.asset_id AND collection_id = NEW.collection_id; END; "
    "CREATE TRIGGER IF NOT EXISTS long_change_links_ad AFTER DELETE ON asset_collections BEGIN DELETE FROM "
    "long_change_links WHERE asset_id = OLD.asset_id AND collection_id = OLD.collection_id; END; "
    "CREATE TRIGGER IF NOT EXISTS long_change_tags_ai AFTER INSERT ON asset_tags BEGIN DELETE FROM long_change_tags "
    "WHERE asset_id = NEW.asset_id AND tag_id = NEW.tag_id; END; "
    "CREATE TRIGGER IF NOT EXISTS long_change_tags_ad AFTER DELETE ON asset_tags BEGIN DELETE FROM long_change_tags "
    "WHERE asset_id = OLD.asset_id AND tag_id = OLD.tag_id; END;";
constexpr std::string_view kWatchOff =
    "DROP TRIGGER IF EXISTS long_change_links_ai; DROP TRIGGER IF EXISTS long_change_links_ad; DROP TRIGGER IF "
    "EXISTS long_change_tags_ai; DROP TRIGGER IF EXISTS long_change_tags_ad; DROP TRIGGER IF EXISTS "
    "long_change_collections_ad; DROP TRIGGER IF EXISTS long_change_tag_rows_ad;";

std::expected<bool, std::string> any_change_open(db::Connection& conn) {
  return ORLIX_TRY(conn.query_int64("SELECT EXISTS (SELECT 1 FROM long_changes)")) != 0;
}

// Inside a transaction that is to leave the journal as it is now: the watch is on exactly while
// a change is open.
std::expected<void, std::string> watch_as_needed(db::Connection& conn) {
  return conn.exec(ORLIX_TRY(any_change_open(conn)) ? kWatchOn : kWatchOff);
}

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
    ORLIX_TRY(
        sql::execute(conn,
                     "INSERT INTO long_change_links (change_id, seq, added, asset_id, collection_id, added_at) "
                     "SELECT ?1, seq, added, asset_id, collection_id, added_at FROM temp.bulk_journal_links WHERE "
                     "seq > ?2 ORDER BY seq",
                     id, links_));
    ORLIX_TRY(
        sql::execute(conn,
                     "INSERT INTO long_change_tags (change_id, seq, added, asset_id, tag_id) SELECT ?1, seq, added, "
                     "asset_id, tag_id FROM temp.bulk_journal_tags WHERE seq > ?2 ORDER BY seq",
                     id, tags_));
    pending_links_ = ORLIX_TRY(conn.query_int64("SELECT COALESCE(MAX(seq), 0) FROM temp.bulk_journal_links"));
    pending_tags_ = ORLIX_TRY(conn.query_int64("SELECT COALESCE(MAX(seq), 0) FROM temp.bulk_journal_tags"));
    return conn.exec(kWatchOn);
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
    if (!ORLIX_TRY(any_change_open(conn))) {
      ORLIX_TRY(conn.exec("DELETE FROM long_change_links; DELETE FROM long_change_tags"));
      return conn.exec(kWatchOff);
    }
    ORLIX_TRY(sql::execute(conn, "DELETE FROM long_change_links WHERE change_id = ?", id_));
    ORLIX_TRY(sql::execute(conn, "DELETE FROM long_change_tags WHERE change_id = ?", id_));
    return watch_as_needed(conn);
  }
  // Whether a committed part opened the change row.
  bool open() const { return id_ != 0; }
  // The change row of the committed parts; 0 before the first.
  std::int64_t id() const { return id_; }

 private:
  std::int64_t id_ = 0, pending_id_ = 0;
  std::int64_t links_ = 0, tags_ = 0, pending_links_ = 0, pending_tags_ = 0;
};

// The items of a change (its steps, or its tags) that a part applies to each of its assets:
// [from, to).
struct Items {
  std::size_t from = 0;
  std::size_t to = 0;
};

// How a part is written: as a part of a change cut into parts (its pairs kept in the journal, and
// the assets deleted since the change began left out), and set-wise (the row triggers set aside).
struct PartWay {
  bool journalled = false;
  bool set_wise = false;
};

// Writes one part in one transaction: `apply(ids as a JSON array, items, how)`, then `also()`
// before the commit. `set_wise` is decided once for a whole change, so that parts which shrink on
// a slow library never fall back to the row triggers, which cost more per id than the part saved.
// A part of a journalled change sets the journal's watch aside for its own writes; a change in
// one transaction, once written, `claim`s its pairs from the journals open.
//
// Long changes claim nothing from one another: two left half done are rolled back newest first,
// each pair back to where the older one found it.
//
// A journalled part leaves out the assets deleted since the change began (it found them all
// there), adding their number to `*gone` in the part that takes their first items.
template <class Apply, class Claim, class Also>
std::expected<void, std::string> run_part(db::Connection& conn, std::span<const std::int64_t> ids, Items items,
                                          bulk::Links links, PartWay way, const Apply& apply, const Claim& claim,
                                          const Also& also, std::size_t* gone = nullptr) {
  auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  if (way.journalled) ORLIX_TRY(conn.exec(kWatchOff));
  std::optional<bulk::SetAside> aside;
  if (way.set_wise) aside = ORLIX_TRY(bulk::SetAside::begin(conn, links));
  std::string json = json_ids(ids);
  if (way.journalled) {
    auto row = ORLIX_TRY(sql::first_row(conn,
                                        "SELECT json_group_array(value), COUNT(*) FROM json_each(?1) WHERE EXISTS "
                                        "(SELECT 1 FROM assets WHERE id = value)",
                                        std::string_view(json)));
    const auto present = static_cast<std::size_t>(row.column_int64(1));
    if (present < ids.size()) {
      if (gone != nullptr && items.from == 0) *gone += ids.size() - present;
      json = row.column_text(0);
    }
  }
  ORLIX_TRY(apply(json, items, bulk::Write{.aside = aside.has_value(), .journal = way.journalled}));
  if (aside) ORLIX_TRY(aside->restore());
  if (!way.journalled && ORLIX_TRY(any_change_open(conn))) ORLIX_TRY(claim(json));
  ORLIX_TRY(also());
  return tx.commit();
}

// The assets of the change's journal in the library, in order, for cutting the undo into
// transactions.
std::expected<std::vector<std::int64_t>, std::string> journal_assets(db::Connection& conn, std::int64_t change) {
  db::Statement st = ORLIX_TRY(conn.prepare("SELECT asset_id FROM long_change_links WHERE change_id = ?1 UNION SELECT "
                                            "asset_id FROM long_change_tags WHERE change_id = ?1 ORDER BY 1"));
  st.bind(1, change);
  std::vector<std::int64_t> out;
  sql::Rows rows(st);
  for (const db::Statement& row : rows) out.push_back(row.column_int64(0));
  if (rows.error()) return std::unexpected(*rows.error());
  return out;
}

// The journal's pairs of the assets in (after, up_to] into the connection's journal, where the
// undo reads them: as they are now, without those that other calls wrote since.
std::expected<void, std::string> load_journal(db::Connection& conn, std::int64_t change, std::int64_t after,
                                              std::int64_t up_to) {
  ORLIX_TRY(conn.exec("DELETE FROM temp.bulk_journal_links; DELETE FROM temp.bulk_journal_tags"));
  ORLIX_TRY(sql::execute(conn,
                         "INSERT INTO temp.bulk_journal_links (seq, added, asset_id, collection_id, added_at) SELECT "
                         "seq, added, asset_id, collection_id, added_at FROM long_change_links WHERE change_id = ?1 "
                         "AND asset_id > ?2 AND asset_id <= ?3",
                         change, after, up_to));
  ORLIX_TRY(sql::execute(conn,
                         "INSERT INTO temp.bulk_journal_tags (seq, added, asset_id, tag_id) SELECT seq, added, "
                         "asset_id, tag_id FROM long_change_tags WHERE change_id = ?1 AND asset_id > ?2 AND asset_id "
                         "<= ?3",
                         change, after, up_to));
  return {};
}

// Puts back every pair the change's journal in the library still holds, a few thousand assets
// per transaction; the last one clears the journal. Answers how many assets it put back. A stop
// ends it between two transactions, leaving the rest of the journal for the next start.
std::expected<std::size_t, std::string> undo(db::Connection& conn, const ChangeLimits& limits, const Journal& journal,
                                             const std::function<void(std::size_t, std::size_t)>& tell = {}) {
  if (!journal.open()) return 0;
  ORLIX_TRY(bulk::prepare_work_tables(conn));
  const std::vector<std::int64_t> assets = ORLIX_TRY(journal_assets(conn, journal.id()));
  if (assets.empty()) {
    auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
    ORLIX_TRY(journal.clear(conn));
    ORLIX_TRY(tx.commit());
    return 0;
  }
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  ORLIX_TRY(bulk::fold_less_often(conn));
  const std::string file = library_file(conn);
  db::ChangeFold fold(conn, fold_at(file, limits));
  const std::size_t per_part = std::max(limits.first_part, kUndoPart);
  for (std::size_t from = 0; from < assets.size(); from += per_part) {
    if (from > 0 && long_changes_cut_short()) return std::unexpected(std::string(kCutShort));
    const std::size_t to = std::min(from + per_part, assets.size());
    const std::int64_t up_to = assets[to - 1];
    auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
    ORLIX_TRY(conn.exec(kWatchOff));
    ORLIX_TRY(load_journal(conn, journal.id(), after, up_to));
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
    if (to == assets.size())
      ORLIX_TRY(journal.clear(conn));
    else
      ORLIX_TRY(watch_as_needed(conn));
    ORLIX_TRY(tx.commit());
    after = up_to;
    if (tell) tell(to, assets.size());
    if (to < assets.size()) ORLIX_TRY(fold_between_parts(fold, "The undo of a change"));
  }
  return assets.size();
}

// The ids no asset has, as the change was asked for.
std::expected<std::vector<std::int64_t>, std::string> absent_ids(db::Connection& conn,
                                                                 const std::vector<std::int64_t>& sorted) {
  db::Statement st = ORLIX_TRY(conn.prepare(
      "SELECT DISTINCT value FROM json_each(?1) WHERE NOT EXISTS (SELECT 1 FROM assets WHERE id = value)"));
  const std::string json = json_ids(sorted);
  st.bind(1, std::string_view(json));
  std::vector<std::int64_t> out;
  sql::Rows rows(st);
  for (const db::Statement& row : rows) out.push_back(row.column_int64(0));
  if (rows.error()) return std::unexpected(*rows.error());
  return out;
}

// `links_made`: whether the change makes links, which an id no asset has fails; one that only
// takes links away finds none to take for it. `items`: the steps or tags the change applies to
// each asset; `pairs_per_asset`: the most pairs they write per asset, by which the change chooses
// its way (one transaction or parts, row triggers or set-wise) and estimates the room its journal
// takes. A part holds about as many pairs as its measure asks: whole assets with all their items,
// or, when one asset has more items than that, some of the items of one asset.
template <class Apply, class Claim>
std::expected<void, std::string> run_change(db::Connection& conn, std::span<const std::int64_t> ids, bulk::Links links,
                                            bool links_made, std::size_t items, std::size_t pairs_per_asset,
                                            const Apply& apply, const Claim& claim, const ChangeProgress& progress,
                                            const ChangeLimits& limits) {
  ORLIX_TRY(bulk::prepare_work_tables(conn));
  if (ids.empty() || items == 0) return {};
  auto nothing = [] { return std::expected<void, std::string>(); };
  const std::size_t pairs = ids.size() * pairs_per_asset;
  const bool set_wise = pairs >= limits.set_wise_from;
  std::optional<db::ChangeCache> cache;
  if (set_wise) cache.emplace(conn);
  if (!cut_into_parts(pairs, limits))
    return run_part(conn, ids, Items{0, items}, links, PartWay{.journalled = false, .set_wise = set_wise}, apply, claim,
                    nothing);

  const std::string command = !progress.command.empty()    ? progress.command
                              : links == bulk::Links::Tags ? "change of tags"
                                                           : "change of memberships";
  // One change cut into parts at a time on a library: the others wait here, having written
  // nothing, until it has ended.
  std::optional<ChangeTurn> own_turn;
  if (progress.turn == nullptr)
    own_turn.emplace(ORLIX_TRY(ChangeTurn::take(library_file(conn), command, progress, ids.size())));

  // The parts take the ids in the order of the library's rows: the assets of one part lie
  // together in the tables and indexes keyed by id (the assets, the links, the search rows),
  // so that a part writes a few pages of each instead of one page per id.
  std::vector<std::int64_t> in_order(ids.begin(), ids.end());
  std::sort(in_order.begin(), in_order.end());
  // An id no asset has fails a change that makes links before any part is written; the parts
  // leave out only the assets deleted while the change runs.
  if (const std::vector<std::int64_t> absent = ORLIX_TRY(absent_ids(conn, in_order)); !absent.empty()) {
    if (links_made) return std::unexpected(std::string("FOREIGN KEY constraint failed"));
    std::erase_if(in_order, [&](std::int64_t id) { return std::ranges::binary_search(absent, id); });
  }
  if (in_order.empty()) return {};
  ids = in_order;

  const std::string file = library_file(conn);
  ORLIX_TRY(check_room(file, ids, ids.size() * pairs_per_asset, bound_of(file, limits)));
  std::optional<Reserve> reserve;
  if (!file.empty()) reserve.emplace(file + "-reserve");
  if (set_wise) ORLIX_TRY(bulk::fold_less_often(conn));
  db::ChangeFold fold(conn, fold_at(file, limits));

  const std::size_t total = ids.size();
  std::size_t done = 0;  // assets with every item written
  std::size_t item = 0;  // items written of the asset at `done`, when it has more than a part holds
  std::size_t gone = 0;
  // The pairs a part aims at.
  std::size_t part = limits.first_part;
  Journal journal;
  // The first part is reported as soon as it is written; the page shows its card from it.
  auto reported = Clock::time_point{};
  while (done < total) {
    // A stop ends the change here, between two parts: the journal holds every part committed,
    // and the next start rolls them back before the library is used.
    if ((done > 0 || item > 0) && long_changes_cut_short()) return std::unexpected(std::string(kCutShort));
    std::size_t n = 1;
    Items these{0, items};
    // An asset begun in an earlier part is finished first.
    if (items <= part && item == 0)
      n = std::min(std::max<std::size_t>(part / items, 1), total - done);
    else
      these = Items{item, std::min(item + part, items)};
    const bool last = done + n == total && these.to == items;
    const auto started = Clock::now();
    auto keep = [&]() -> std::expected<void, std::string> {
      if (last) return journal.clear(conn);
      return journal.keep(conn, command, total);
    };
    if (auto written = run_part(conn, ids.subspan(done, n), these, links,
                                PartWay{.journalled = true, .set_wise = set_wise}, apply, claim, keep, &gone);
        !written) {
      // Undone in this call, so that the answer and the library agree: the reserve's room and
      // the log's, folded first, are what the undo writes into on a full disk.
      if (reserve) reserve->release();
      if (journal.open()) fold_and_cut_now(conn);
      if (auto undone = undo(conn, limits, journal); !undone) {
        const std::string closed = fmt::format(
            "{}, and undoing the parts already written failed too ({}): nothing more is saved to the library until "
            "Orlix View is restarted, and its next start puts back the assets this change had reached",
            written.error(), undone.error());
        if (undone.error() != kCutShort) close_to_writes(file, closed);
        log::err("[Orlix] ❌ {} failed: {}", command, closed);
        return std::unexpected(closed);
      }
      return written;
    }
    journal.committed();
    if (these.to == items) {
      done += n;
      item = 0;
    } else {
      item = these.to;
    }
    const auto now = Clock::now();
    const double took = std::max<double>(std::chrono::duration<double>(now - started).count(), 0.001);
    const auto written_pairs = static_cast<double>(n * (these.to - these.from));
    part = std::clamp<std::size_t>(
        static_cast<std::size_t>(written_pairs * std::chrono::duration<double>(kPartTarget).count() / took),
        limits.smallest_part, std::max(limits.smallest_part, limits.largest_part));
    if (progress.tell && (done == total || now - reported >= kReportEvery)) {
      progress.tell(done, total);
      reported = now;
    }
    if (done < total) ORLIX_TRY(fold_between_parts(fold, command));
  }
  if (gone > 0) {
    log::out("[Orlix] {}: {}", command, skipped_note(gone));
    if (progress.skipped) progress.skipped(total, skipped_note(gone));
  }
  return {};
}

}  // namespace

std::int64_t log_bound(std::int64_t library_bytes) {
  return std::max<std::int64_t>(std::int64_t{256} << 20, library_bytes / 4);
}

bool cut_into_parts(std::size_t pairs, const ChangeLimits& limits) { return pairs > limits.one_transaction_up_to; }

std::string queue_full_text(std::size_t waiting) { return fmt::format("{} changes are already waiting", waiting); }

std::expected<ChangeTurn, std::string> ChangeTurn::take(const std::string& library, const std::string& command,
                                                        const ChangeProgress& progress, std::size_t total) {
  std::string key = turn_key(library);
  std::unique_lock lock(g_running_mutex);
  if (long_changes_cut_short()) return std::unexpected(std::string(kNotStarted));
  Queue& queue = g_queues[key];
  if (!queue.running && queue.waiting.empty()) {
    queue.running = Running{command, progress.change_id};
    return ChangeTurn(std::move(key));
  }
  if (queue.waiting.size() >= kMostWaitingChanges) return std::unexpected(queue_full_text(queue.waiting.size()));
  const std::uint64_t ticket = g_next_ticket++;
  queue.waiting.push_back(ticket);
  // The map's nodes stay where they are while others come and go.
  auto leave = [&] {
    std::erase(queue.waiting, ticket);
    g_running_ended.notify_all();
  };
  bool told = false;
  while (queue.running || queue.waiting.front() != ticket) {
    if (long_changes_cut_short()) {
      leave();
      return std::unexpected(std::string(kNotStarted));
    }
    if (!told && progress.waits && queue.running) {
      const Running running = *queue.running;
      lock.unlock();
      progress.waits(running.command, running.change_id, total);
      lock.lock();
      told = true;
      continue;
    }
    // A stop is seen within this while waiting.
    g_running_ended.wait_for(lock, std::chrono::milliseconds(50));
  }
  queue.waiting.pop_front();
  if (long_changes_cut_short()) {
    g_running_ended.notify_all();
    return std::unexpected(std::string(kNotStarted));
  }
  queue.running = Running{command, progress.change_id};
  return ChangeTurn(std::move(key));
}

ChangeTurn::~ChangeTurn() {
  if (!key_) return;
  {
    std::lock_guard lock(g_running_mutex);
    auto it = g_queues.find(*key_);
    if (it != g_queues.end()) {
      it->second.running.reset();
      if (it->second.waiting.empty()) g_queues.erase(it);
    }
  }
  g_running_ended.notify_all();
}

void cut_long_changes_short() { g_cut_short.store(true); }
void let_long_changes_run() { g_cut_short.store(false); }
bool long_changes_cut_short() { return g_cut_short.load(); }

std::expected<void, std::string> change_memberships(db::Connection& conn, std::span<const std::int64_t> asset_ids,
                                                    std::span<const MembershipStep> steps, std::int64_t added_at,
                                                    const ChangeProgress& progress, const ChangeLimits& limits) {
  auto apply = [&](const std::string& ids, Items items, bulk::Write how) -> std::expected<void, std::string> {
    for (const MembershipStep& step : steps.subspan(items.from, items.to - items.from)) {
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
  // Every pair the steps name is as this change left it, written or found as asked: a rollback of
  // a long change leaves it alone.
  auto claim = [&](const std::string& ids) -> std::expected<void, std::string> {
    for (const MembershipStep& step : steps) {
      if (step.kind == MembershipStep::Kind::RemoveFromAllUserCollections)
        ORLIX_TRY(sql::execute(conn,
                               "DELETE FROM long_change_links WHERE asset_id IN (SELECT value FROM json_each(?1)) AND "
                               "collection_id IN (SELECT id FROM collections c WHERE " ORLIX_USER_COLLECTION("c") ")",
                               ids));
      else
        ORLIX_TRY(sql::execute(conn,
                               "DELETE FROM long_change_links WHERE asset_id IN (SELECT value FROM json_each(?1)) AND "
                               "collection_id = ?2",
                               ids, step.collection_id));
    }
    return {};
  };
  const bool links_made = std::ranges::any_of(
      steps, [](const MembershipStep& step) { return step.kind == MembershipStep::Kind::Add; });
  std::size_t pairs = 0;
  for (const MembershipStep& step : steps) pairs += pairs_of(step.kind);
  return run_change(conn, asset_ids, bulk::Links::Memberships, links_made, steps.size(), pairs, apply, claim, progress,
                    limits);
}

std::expected<void, std::string> change_tag_links(db::Connection& conn, std::span<const std::int64_t> asset_ids,
                                                  std::span<const std::int64_t> tag_ids, TagChange change,
                                                  const ChangeProgress& progress, const ChangeLimits& limits) {
  const std::string tags = json_ids(tag_ids);
  auto apply = [&](const std::string& ids, Items items, bulk::Write how) -> std::expected<void, std::string> {
    const std::string some = items.from == 0 && items.to == tag_ids.size()
                                 ? tags
                                 : json_ids(tag_ids.subspan(items.from, items.to - items.from));
    if (change == TagChange::Link) {
      if (ORLIX_TRY(bulk::tag_pairs_to_add(conn, ids, some)) > 0) ORLIX_TRY(bulk::add_tag_links(conn, how));
    } else if (ORLIX_TRY(bulk::tag_pairs_to_remove(conn, ids, some)) > 0) {
      ORLIX_TRY(bulk::remove_tag_links(conn, how));
    }
    return {};
  };
  auto claim = [&](const std::string& ids) -> std::expected<void, std::string> {
    ORLIX_TRY(
        sql::execute(conn,
                     "DELETE FROM long_change_tags WHERE asset_id IN (SELECT value FROM json_each(?1)) AND tag_id "
                     "IN (SELECT value FROM json_each(?2))",
                     ids, tags));
    return {};
  };
  // A tag without a row fails a change of many pairs before any part is written, as an asset does.
  if (change == TagChange::Link && cut_into_parts(asset_ids.size() * tag_ids.size(), limits) &&
      ORLIX_TRY(
          sql::first_row(conn,
                         "SELECT EXISTS (SELECT 1 FROM json_each(?1) WHERE NOT EXISTS (SELECT 1 FROM tags WHERE id "
                         "= value))",
                         std::string_view(tags)))
              .column_int64(0) != 0)
    return std::unexpected(std::string("FOREIGN KEY constraint failed"));
  return run_change(conn, asset_ids, bulk::Links::Tags, change == TagChange::Link, tag_ids.size(), tag_ids.size(),
                    apply, claim, progress, limits);
}

std::expected<void, std::string> undo_interrupted_changes(db::Connection& conn, const ChangeLimits& limits,
                                                          const UndoProgress& tell) {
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
    // Standard output hears how far the undo has got every few seconds, as the window does.
    auto last_line = Clock::now();
    const auto told = [&](std::size_t done, std::size_t total) {
      if (tell) tell(change.command, done, total);
      if (const auto now = Clock::now(); total > 0 && done < total && now - last_line >= kUndoLineEvery) {
        log::out("[Orlix] ⏳ Rolling back the unfinished {}: {} of {} ids put back", change.command, done, total);
        last_line = now;
      }
    };
    told(0, 0);
    const std::size_t put_back = ORLIX_TRY(undo(conn, limits, Journal(change.id), told));
    log::out("[Orlix] ↩️ Rolled back the unfinished {}: {} ids put back as they were", change.command, put_back);
  }
  if (!left.empty()) ORLIX_TRY(bulk::prepare_work_tables(conn));
  return {};
}

}  // namespace orlix::organize
