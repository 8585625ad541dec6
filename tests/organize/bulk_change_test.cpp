// Membership and tag changes of many assets against the row-by-row way: the same library
// changed one row per statement, with every trigger firing, must end with the same links,
// trash flags, counters, package rows and search rows as the set-wise change, in one
// transaction and cut into parts. A change that fails in a later part leaves nothing changed.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <utility>

#include "db/connection_setup.hpp"
#include "db/library_init.hpp"
#include "db/library_files.hpp"
#include "db/content_sizes.hpp"
#include "db/janitor.hpp"
#include "db/library_replaced.hpp"
#include "db/migrations.hpp"
#include "db/schema.hpp"
#include "db/stats.hpp"
#include "db/trash_set.hpp"
#include "db/transaction.hpp"
#include "organize/long_change.hpp"
#include "organize/membership.hpp"
#include "organize/tags.hpp"
#include "organize_fixture.hpp"

using namespace orlix;
using organize::MembershipStep;
using Kind = organize::MembershipStep::Kind;

namespace {

constexpr int kAssets = 420;

// Everything the link triggers keep, in a fixed order. A counter at zero is as good as none (the
// janitor reads it so too).
const char* const kState[] = {
    "SELECT asset_id, collection_id, added_at FROM asset_collections ORDER BY 1, 2",
    "SELECT asset_id, tag_id FROM asset_tags ORDER BY 1, 2",
    "SELECT id, in_trash FROM assets ORDER BY id",
    "SELECT asset_type, assets, trashed FROM asset_type_counts WHERE assets <> 0 OR trashed <> 0 ORDER BY 1",
    "SELECT collection_id, asset_type, assets, trashed FROM collection_type_counts WHERE assets <> 0 OR trashed <> 0 "
    "ORDER BY 1, 2",
    "SELECT asset_type, assets, trashed FROM filed_type_counts WHERE assets <> 0 OR trashed <> 0 ORDER BY 1",
    "SELECT tag_id, assets, trashed FROM tag_asset_counts WHERE assets <> 0 OR trashed <> 0 ORDER BY 1",
    "SELECT asset_id, content_key, in_trash FROM asset_content_sizes ORDER BY 1, 2",
    "SELECT COUNT(*) FROM library_size_total",
    "SELECT rowid, name, tags, collections FROM assets_fts ORDER BY rowid",
    "SELECT type, name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name",
    // A change that ends, done or undone, leaves no journal.
    "SELECT (SELECT COUNT(*) FROM long_changes), (SELECT COUNT(*) FROM long_change_links), (SELECT COUNT(*) FROM "
    "long_change_tags)",
};

// The figures the lists answer from the kept counts, against the same figures counted afresh.
void expect_counts_as_recounted(db::Connection& conn);

std::vector<test::Rows> state_of(db::Connection& conn) {
  std::vector<test::Rows> out;
  for (const char* q : kState) out.push_back(test::rows(conn, q));
  return out;
}

constexpr std::size_t kKeptSize = 8;

// `kept_size`: whether the kept library size counts; an undone change may drop it (it is summed
// again when next asked for), as any change of the package rows does.
void expect_same(const std::vector<test::Rows>& got, const std::vector<test::Rows>& want, bool kept_size = true) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    if (kept_size || i != kKeptSize) {
      EXPECT_EQ(got[i], want[i]) << kState[i];
    }
}

// The same library, made the same way in each of two folders: three types, two projects, user
// collections (one nested, one a project root), favourites and trash, live and deleted tags,
// package rows and a kept library size.
void fill(db::Connection& conn) {
  auto exec = [&](const std::string& sql) { sample::exec(conn, sql); };
  testing::internal::CaptureStdout();
  const auto built_ins = organize::ensure_system_collections(conn);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(built_ins) << built_ins.error();
  exec("BEGIN");
  exec(
      "INSERT INTO projects (id, name, path, uuid) VALUES (1, 'A', '/p/A/A.uproject', 'ua'), (2, 'B', '/p/B/B.uproject', "
      "'ub')");
  exec("INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, updated_at) VALUES "
       "('c1', 'Stone Wall', NULL, 0, 'user', 0, 5, 5), ('c2', 'Moss', 'c1', 0, 'user', 0, 5, 5), "
       "('project-1', 'A', NULL, 1, 'user', 0, 5, 5), ('c3', 'Rock', NULL, 2, 'user', 0, 5, 5)");
  exec("INSERT INTO tags (id, name, tag_type, created_at, deleted) VALUES (1, 'wood', 'custom', 0, 0), (2, 'metal', "
       "'auto', 0, 0), (3, 'old', 'custom', 0, 1), (4, 'ai', 'ai', 0, 0)");
  const char* types[] = {"StaticMesh", "Texture2D", "Material"};
  for (int i = 1; i <= kAssets; ++i)
    exec(fmt::format("INSERT INTO assets (id, project_id, name, path, asset_type, created_at, source_rel_path, "
                     "size_bytes) VALUES ({0}, {1}, 'A{0}', '/Game/A{0}', '{2}', 1000, 'Props/A{3}.uasset', {4})",
                     i, 1 + i % 2, types[i % 3], i % 50, 1000 * (i % 7)));
  for (int i = 1; i <= kAssets; ++i) {
    auto link = [&](const char* c) {
      exec(fmt::format("INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES ({}, '{}', 7)", i, c));
    };
    if (i % 2 == 0) link("c1");
    if (i % 3 == 0) link("c2");
    if (i % 5 == 0) link("project-1");
    if (i % 7 == 0) link("system:favorites");
    if (i % 11 == 0) link("system:trash");
    for (int t = 1; t <= 4; ++t)
      if ((i + t) % (t + 2) == 0) exec(fmt::format("INSERT INTO asset_tags (asset_id, tag_id) VALUES ({}, {})", i, t));
  }
  exec("COMMIT");
  ASSERT_TRUE(db::mend_content_sizes(conn));
  ASSERT_TRUE(db::library_unique_size(conn));
}

// The filled library, made once; each case works on copies of it.
db::Connection& filled_library() {
  static test::FreshLibrary lib;
  static const bool filled = [] {
    fill(lib.conn());
    return true;
  }();
  (void)filled;
  return lib.conn();
}

// A copy of the filled library in `dir`, set up as the program's connections are.
db::Connection copy_in(const test::TempDir& dir, const std::string& name) {
  const auto path = dir / name;
  sample::exec(filled_library(), fmt::format("VACUUM INTO '{}'", path.string()));
  db::Connection conn = test::open_db(path);
  sample::exec(conn, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
  return conn;
}

// One action as the page asks for it, and the same written one row per statement.
struct Action {
  const char* name;
  std::vector<MembershipStep> steps;  // none: a tag change
  organize::TagChange tags = organize::TagChange::Link;
};

void row_by_row(db::Connection& conn, const Action& action, const std::vector<std::int64_t>& ids,
                const std::vector<std::int64_t>& tag_ids) {
  sample::exec(conn, "BEGIN IMMEDIATE");
  for (const auto& step : action.steps)
    for (const std::int64_t id : ids) {
      if (step.kind == Kind::Add)
        sample::exec(conn, fmt::format("INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES ({}, "
                                       "'{}', 99) ON CONFLICT(asset_id, collection_id) DO NOTHING",
                                       id, step.collection_id));
      else if (step.kind == Kind::Remove)
        sample::exec(conn, fmt::format("DELETE FROM asset_collections WHERE collection_id = '{}' AND asset_id = {}",
                                       step.collection_id, id));
      else
        sample::exec(conn, fmt::format("DELETE FROM asset_collections WHERE asset_id = {} AND collection_id IN (SELECT "
                                       "id FROM collections WHERE type = 'user')",
                                       id));
    }
  if (action.steps.empty())
    for (const std::int64_t id : ids)
      for (const std::int64_t tag : tag_ids)
        sample::exec(conn,
                     action.tags == organize::TagChange::Link
                         ? fmt::format("INSERT OR IGNORE INTO asset_tags (asset_id, tag_id) VALUES ({}, {})", id, tag)
                         : fmt::format("DELETE FROM asset_tags WHERE asset_id = {} AND tag_id = {}", id, tag));
  sample::exec(conn, "COMMIT");
}

std::expected<void, std::string> set_wise(db::Connection& conn, const Action& action,
                                          const std::vector<std::int64_t>& ids,
                                          const std::vector<std::int64_t>& tag_ids,
                                          const organize::ChangeLimits& limits,
                                          const organize::ChangeProgress& progress = {}) {
  if (action.steps.empty()) return organize::change_tag_links(conn, ids, tag_ids, action.tags, progress, limits);
  return organize::change_memberships(conn, ids, action.steps, 99, progress, limits);
}

const std::vector<Action> kActions = {
    {"add to a collection", {{Kind::Add, "c3"}}},
    {"add to a nested collection some are in", {{Kind::Add, "c2"}}},
    {"remove from a collection", {{Kind::Remove, "c1"}}},
    {"move to the trash", {{Kind::Add, "system:trash"}}},
    {"restore from the trash", {{Kind::Remove, "system:trash"}}},
    {"favourite", {{Kind::Add, "system:favorites"}}},
    {"remove from every user collection", {{Kind::RemoveFromAllUserCollections, {}}}},
    {"move between collections", {{Kind::Remove, "c1"}, {Kind::Add, "c3"}}},
    {"move from every user collection (Alt)", {{Kind::RemoveFromAllUserCollections, {}}, {Kind::Add, "c2"}}},
    {"restore onto favourites",
     {{Kind::Remove, "system:trash"}, {Kind::RemoveFromAllUserCollections, {}}, {Kind::Add, "system:favorites"}}},
    {"restore into a project root", {{Kind::Remove, "system:trash"}, {Kind::Add, "project-1"}}},
    {"link tags", {}, organize::TagChange::Link},
    {"unlink tags", {}, organize::TagChange::Unlink},
};
// Short changes made beside a long one.
const std::vector<Action> kShortActions = {
    {"remove from a collection c3", {{Kind::Remove, "c3"}}},
    {"add to c1", {{Kind::Add, "c1"}}},
};

// Most assets, some twice, one that is not there only where a link is not made.
std::vector<std::int64_t> ids_of_action() {
  std::vector<std::int64_t> ids;
  for (int i = 1; i <= kAssets; ++i)
    if (i % 4 != 1) ids.push_back(i);
  ids.push_back(6);
  ids.push_back(8);
  return ids;
}
const std::vector<std::int64_t> kTagIds = {1, 3, 4};

class BulkChange : public ::testing::TestWithParam<organize::ChangeLimits> {};

TEST_P(BulkChange, EndsAsTheRowByRowWayEndsForEveryAction) {
  for (const Action& action : kActions) {
    SCOPED_TRACE(action.name);
    test::TempDir dir;
    db::Connection ours = copy_in(dir, "ours.db"), theirs = copy_in(dir, "theirs.db");
    const auto ids = ids_of_action();
    // The listing's set of trashed ids, read before the change, is read again after it.
    const std::string in_set = fmt::format("SELECT id FROM assets WHERE {} = 1 ORDER BY id", db::in_trash_sql("id"));
    const std::string flagged = "SELECT id FROM assets WHERE in_trash <> 0 ORDER BY id";
    ASSERT_EQ(test::rows(ours, in_set), test::rows(ours, flagged));
    const auto r = set_wise(ours, action, ids, kTagIds, GetParam());
    ASSERT_TRUE(r) << r.error();
    row_by_row(theirs, action, ids, kTagIds);
    expect_same(state_of(ours), state_of(theirs));
    EXPECT_EQ(test::rows(ours, in_set), test::rows(ours, flagged));
  }
}

// A change of few assets and many tags takes its way by its pairs: one asset (and three) with
// 300 tags is cut into parts of some of one asset's tags, set-wise, and ends as the row-by-row
// way ends; a failure at its last tag leaves nothing changed.
TEST_P(BulkChange, FewAssetsWithManyTagsEndAsTheRowByRowWayEnds) {
  auto more_tags = [](db::Connection& conn) {
    sample::exec(conn, "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 399) INSERT INTO "
                       "tags (id, name, tag_type, created_at, deleted) SELECT i, 'tag' || i, 'custom', 0, 0 FROM n");
  };
  std::vector<std::int64_t> tag_ids;
  for (std::int64_t t = 100; t < 400; ++t) tag_ids.push_back(t);
  tag_ids.push_back(1);
  const Action link{"link tags", {}, organize::TagChange::Link}, unlink{"unlink tags", {}, organize::TagChange::Unlink};
  for (const std::vector<std::int64_t>& ids : {std::vector<std::int64_t>{5}, std::vector<std::int64_t>{5, 6, 7}}) {
    SCOPED_TRACE(ids.size());
    test::TempDir dir;
    db::Connection ours = copy_in(dir, "ours.db"), theirs = copy_in(dir, "theirs.db");
    more_tags(ours);
    more_tags(theirs);
    for (const Action& action : {link, unlink}) {
      SCOPED_TRACE(action.name);
      const auto r = set_wise(ours, action, ids, tag_ids, GetParam());
      ASSERT_TRUE(r) << r.error();
      row_by_row(theirs, action, ids, tag_ids);
      expect_same(state_of(ours), state_of(theirs));
    }
    const std::vector<test::Rows> before = state_of(ours);
    sample::exec(ours, "CREATE TEMP TRIGGER fail_last AFTER INSERT ON asset_tags WHEN NEW.tag_id = 399 BEGIN SELECT "
                       "RAISE(ABORT, 'injected failure'); END");
    EXPECT_EQ(test::outcome(set_wise(ours, link, ids, tag_ids, GetParam())), "error: injected failure");
    expect_same(state_of(ours), before, false);
  }
}

// In one transaction set-wise; cut into parts with the journal, one part below the set-wise
// size among them; and cut into parts written with the triggers firing.
INSTANTIATE_TEST_SUITE_P(Limits, BulkChange,
                         ::testing::Values(organize::ChangeLimits{},
                                           organize::ChangeLimits{.one_transaction_up_to = 100,
                                                                  .set_wise_from = 64,
                                                                  .first_part = 70,
                                                                  .smallest_part = 70},
                                           organize::ChangeLimits{.one_transaction_up_to = 100,
                                                                  .set_wise_from = 100000,
                                                                  .first_part = 90,
                                                                  .smallest_part = 90}));

class BulkFailure : public ::testing::Test {
 protected:
  test::TempDir dir;
  struct {
    db::Connection c;
    db::Connection& conn() { return c; }
  } lib{copy_in(dir, "lib.db")};
  // Small parts, so that the failing asset lies several parts in.
  const organize::ChangeLimits parts{
      .one_transaction_up_to = 50, .set_wise_from = 40, .first_part = 60, .smallest_part = 60};
};

TEST_F(BulkFailure, AFailureInALaterPartLeavesNothingChanged) {
  const std::vector<test::Rows> before = state_of(lib.conn());
  // The fault: triggers of this connection alone, which a change never sets aside, refusing any
  // link of the last assets, which lie several parts into every action.
  for (const char* table : {"asset_collections", "asset_tags"})
    for (const char* event : {"INSERT", "DELETE"})
      sample::exec(lib.conn(), fmt::format("CREATE TEMP TRIGGER fail_{0}_{1} AFTER {1} ON {0} WHEN {2}.asset_id >= 390 "
                                           "BEGIN SELECT RAISE(ABORT, 'injected failure'); END",
                                           table, event, std::string_view(event) == "INSERT" ? "NEW" : "OLD"));
  for (const Action& action : kActions) {
    SCOPED_TRACE(action.name);
    EXPECT_EQ(test::outcome(set_wise(lib.conn(), action, ids_of_action(), kTagIds, parts)), "error: injected failure");
    expect_same(state_of(lib.conn()), before, false);
  }
}

// A long change leaves its connection folding the log back automatically, less often (once it
// outgrows 64 MB) but never not at all, and cutting the log file back to the size it keeps,
// after a change that ends well as after one undone.
TEST_F(BulkFailure, TheConnectionKeepsItsAutomaticCheckpointsAfterALongChange) {
  ASSERT_EQ(test::value(lib.conn(), "PRAGMA wal_autocheckpoint"), "i:1000");
  sample::exec(lib.conn(), "PRAGMA journal_size_limit = 65536");
  const MembershipStep add{Kind::Add, "c3"};
  ASSERT_TRUE(organize::change_memberships(lib.conn(), ids_of_action(), std::span(&add, 1), 1, {}, parts));
  EXPECT_EQ(test::value(lib.conn(), "PRAGMA wal_autocheckpoint"), "i:16384");
  EXPECT_EQ(test::value(lib.conn(), "PRAGMA journal_size_limit"), "i:65536");
  sample::exec(lib.conn(), "PRAGMA wal_autocheckpoint = 1000; CREATE TEMP TRIGGER fail_late AFTER INSERT ON asset_tags "
                           "WHEN NEW.asset_id >= 390 BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  EXPECT_EQ(test::outcome(
                organize::change_tag_links(lib.conn(), ids_of_action(), kTagIds, organize::TagChange::Link, {}, parts)),
            "error: injected failure");
  EXPECT_EQ(test::value(lib.conn(), "PRAGMA wal_autocheckpoint"), "i:16384");
  EXPECT_EQ(test::value(lib.conn(), "PRAGMA journal_size_limit"), "i:65536");
}

TEST_F(BulkFailure, AMissingAssetOrCollectionFailsTheWholeChange) {
  const std::vector<test::Rows> before = state_of(lib.conn());
  auto ids = ids_of_action();
  ids.push_back(987654);
  const MembershipStep add{Kind::Add, "c3"};
  EXPECT_EQ(test::outcome(organize::change_memberships(lib.conn(), ids, std::span(&add, 1), 1, {}, parts)),
            "error: FOREIGN KEY constraint failed");
  EXPECT_EQ(test::outcome(organize::change_tag_links(lib.conn(), ids, kTagIds, organize::TagChange::Link, {}, parts)),
            "error: FOREIGN KEY constraint failed");
  // A move to the Trash alike.
  const MembershipStep trash{Kind::Add, "system:trash"};
  EXPECT_EQ(test::outcome(organize::change_memberships(lib.conn(), ids, std::span(&trash, 1), 1, {}, parts)),
            "error: FOREIGN KEY constraint failed");
  const MembershipStep nowhere{Kind::Add, "system:unsorted"};
  EXPECT_EQ(
      test::outcome(organize::change_memberships(lib.conn(), ids_of_action(), std::span(&nowhere, 1), 1, {}, parts)),
      "error: FOREIGN KEY constraint failed");
  expect_same(state_of(lib.conn()), before, false);
}

// Assets deleted for good while a long change runs (after its first part) are left out of the
// parts still to come: the change ends for the rest, as if they had been deleted before it, and
// says how many it skipped.
TEST_F(BulkFailure, AssetsDeletedWhileItRunsAreSkipped) {
  const char* deleted = "DELETE FROM assets WHERE id IN (391, 392, 394, 395, 396)";
  static std::function<void()> after_first_part;
  for (const char* name : {"add to a collection", "move to the trash", "link tags", "remove from a collection"}) {
    SCOPED_TRACE(name);
    const Action& action = *std::ranges::find_if(kActions,
                                                 [&](const Action& a) { return a.name == std::string(name); });
    const std::string got_name = fmt::format("got-{}.db", name);
    db::Connection want = copy_in(dir, fmt::format("want-{}.db", name));
    db::Connection got = copy_in(dir, got_name);
    sqlite3_wal_hook(
        got.raw(),
        [](void*, sqlite3*, const char*, int) {
          if (after_first_part) std::exchange(after_first_part, nullptr)();
          return SQLITE_OK;
        },
        nullptr);
    db::Connection beside = test::open_db(dir / got_name);
    sample::exec(beside, "PRAGMA foreign_keys = ON");
    after_first_part = [&] { sample::exec(beside, deleted); };
    std::vector<std::string> notes;
    const auto r = set_wise(got, action, ids_of_action(), kTagIds, parts,
                            {.skipped = [&](std::size_t, const std::string& note) { notes.push_back(note); }});
    EXPECT_EQ(test::outcome(r), "ok");
    EXPECT_EQ(notes, std::vector<std::string>{"5 assets no longer exist and were skipped"});
    sample::exec(want, deleted);
    std::vector<std::int64_t> rest = ids_of_action();
    std::erase_if(rest, [](std::int64_t id) { return id >= 391 && id <= 396 && id != 393; });
    ASSERT_TRUE(set_wise(want, action, rest, kTagIds, parts));
    expect_same(state_of(got), state_of(want), false);
  }
}

// A small file system of its own (a tmpfs of `mib` MiB, mounted as root), removed with it.
class SmallDisk {
 public:
  explicit SmallDisk(int mib) {
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, fmt::format("size={}m", mib).c_str()) == 0) mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::filesystem::path path() const { return dir_.path(); }
  // Takes every byte left.
  void fill() const {
    const int fd = ::open((path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    std::vector<char> block(1 << 16, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    for (std::size_t size = 4096; size > 0; size /= 2)
      while (::write(fd, block.data(), size) > 0) {
      }
    ::close(fd);
  }

 private:
  test::TempDir dir_;
  bool mounted_ = false;
};

// A disk that fills up after the first part: the next part fails, and the call undoes the parts
// already written before it answers, with the room the change kept for it; the library is as
// before. A disk without the room a change needs refuses it before anything is written.
TEST_F(BulkFailure, AFullDiskMidChangeIsUndoneInTheSameCall) {
  SmallDisk disk(40);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  const std::vector<test::Rows> before = state_of(lib.conn());
  static std::function<void()> after_first_part;
  for (const char* name : {"move to the trash", "link tags"}) {
    SCOPED_TRACE(name);
    const Action& action = *std::ranges::find_if(kActions,
                                                 [&](const Action& a) { return a.name == std::string(name); });
    std::filesystem::remove(disk.path() / "filler");
    const test::TempDir on_disk(disk.path());
    db::Connection conn = copy_in(on_disk, "lib.db");
    sqlite3_wal_hook(
        conn.raw(),
        [](void*, sqlite3*, const char*, int) {
          if (after_first_part) std::exchange(after_first_part, nullptr)();
          return SQLITE_OK;
        },
        nullptr);
    after_first_part = [&] { disk.fill(); };
    EXPECT_EQ(test::outcome(set_wise(conn, action, ids_of_action(), kTagIds, parts)),
              "error: database or disk is full");
    expect_same(state_of(conn), before, false);
    EXPECT_FALSE(std::filesystem::exists(on_disk / "lib.db-reserve"));
  }
}

TEST_F(BulkFailure, ADiskWithoutRoomRefusesTheChangeBeforeItStarts) {
  SmallDisk disk(8);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  const test::TempDir on_disk(disk.path());
  db::Connection conn = copy_in(on_disk, "lib.db");
  const std::vector<test::Rows> before = state_of(conn);
  const MembershipStep trash{Kind::Add, "system:trash"};
  const std::string answer = test::outcome(
      organize::change_memberships(conn, ids_of_action(), std::span(&trash, 1), 1, {}, parts));
  EXPECT_TRUE(answer.starts_with("error: Not enough room for this change: it needs about ")) << answer;
  EXPECT_NE(answer.find(fmt::format(" MB free on {}, and ", on_disk.path().string())), std::string::npos) << answer;
  expect_same(state_of(conn), before);
}

// The estimate of the room a change needs stays near what it takes: a move of 10,000 ids that lie
// together (its log about 12 MB, its journal and the 16 MiB reserve beside it) runs on a disk with
// 45 MB free, where an estimate of a page of log per asset (61 MB) refused it.
TEST_F(BulkFailure, ADiskWithRoomForWhatAChangeTakesLetsItRun) {
  SmallDisk disk(128);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  const test::TempDir on_disk(disk.path());
  db::Connection conn = copy_in(on_disk, "lib.db");
  sample::insert_bulk_assets(conn, 10000);
  sample::exec(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
  const std::vector<std::int64_t> ids = [&] {
    std::vector<std::int64_t> out;
    for (const auto& row : test::rows(conn, "SELECT id FROM assets WHERE in_trash = 0 ORDER BY id"))
      out.push_back(std::stoll(row.at(0).substr(2)));
    return out;
  }();
  ASSERT_GT(ids.size(), 10000u);
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(disk.path().c_str(), &vfs), 0);
  const auto free_bytes = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
  const std::int64_t keep_free = 45'000'000;
  ASSERT_GT(free_bytes, keep_free);
  {
    const int fd = ::open((disk.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, free_bytes - keep_free), 0);
    ::close(fd);
  }
  const MembershipStep trash{Kind::Add, "system:trash"};
  const auto moved = organize::change_memberships(conn, ids, std::span(&trash, 1), 1);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(test::value(conn, "SELECT COUNT(*) FROM assets WHERE in_trash = 0"), "i:0");
}

// A part that fails and an undo that fails too: the library is closed to writes for the session,
// the answer says so, and the next start undoes the change from its journal.
TEST_F(BulkFailure, AnUndoThatFailsTooClosesTheLibraryToWrites) {
  const std::vector<test::Rows> before = state_of(lib.conn());
  sample::exec(lib.conn(), "CREATE TEMP TRIGGER fail_late AFTER INSERT ON asset_collections WHEN NEW.asset_id >= 390 "
                           "BEGIN SELECT RAISE(ABORT, 'injected failure'); END; CREATE TEMP TRIGGER fail_undo AFTER "
                           "DELETE ON asset_collections BEGIN SELECT RAISE(ABORT, 'undo refused'); END");
  const MembershipStep trash{Kind::Add, "system:trash"};
  testing::internal::CaptureStderr();
  const std::string answer = test::outcome(
      organize::change_memberships(lib.conn(), ids_of_action(), std::span(&trash, 1), 1, {}, parts));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer,
            "error: injected failure, and undoing the parts already written failed too (undo refused): nothing more is "
            "saved to the library until Orlix View is restarted, and its next start puts back the assets this change "
            "had reached");
  EXPECT_NE(err.find("undo refused"), std::string::npos) << err;
  db::Connection other = test::open_db(dir / "lib.db");
  EXPECT_EQ(test::outcome(other.exec("INSERT INTO tags (name, tag_type, created_at) VALUES ('late', 'custom', 0)")),
            answer);
  // The next session: the file open again, the refusal of the last one lifted.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "lib.db").c_str(), &st), 0);
  db::refuse_writes_to(st.st_dev, st.st_ino, "");
  db::Connection next = test::open_db(dir / "lib.db");
  sample::exec(next, "PRAGMA foreign_keys = ON");
  testing::internal::CaptureStdout();
  const auto undone = organize::undo_interrupted_changes(next, parts);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(undone) << undone.error();
  expect_same(state_of(next), before, false);
}

TEST_F(BulkFailure, ALongChangeReportsHowFarItGot) {
  std::vector<std::pair<std::size_t, std::size_t>> told;
  const MembershipStep add{Kind::Add, "c3"};
  const auto ids = ids_of_action();
  ASSERT_TRUE(organize::change_memberships(
      lib.conn(), ids, std::span(&add, 1), 1,
      {.tell = [&](std::size_t done, std::size_t total) { told.emplace_back(done, total); }}, parts));
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), std::make_pair(ids.size(), ids.size()));
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
}

// Another writer is never locked out by a long change: it takes the lock between two parts,
// whether it begins IMMEDIATE, writes in a deferred transaction or writes one statement alone
// (the lock taken in the middle of the statement). Each part is made slow by a trigger of the
// changing connection alone, so that the whole change holds the library far longer than the
// other writer is willing to wait.
TEST_F(BulkFailure, AnotherWriterGetsInBetweenTheParts) {
  sqlite3_create_function(
      lib.conn().raw(), "pause_ms", 1, SQLITE_UTF8, nullptr,
      [](sqlite3_context* ctx, int, sqlite3_value** argv) {
        std::this_thread::sleep_for(std::chrono::milliseconds(sqlite3_value_int(argv[0])));
        sqlite3_result_null(ctx);
      },
      nullptr, nullptr);
  sample::exec(lib.conn(), "CREATE TEMP TRIGGER slow AFTER INSERT ON asset_collections WHEN NEW.asset_id % 30 = 0 "
                           "BEGIN SELECT pause_ms(60); END");
  db::Connection other = test::open_db(dir / "lib.db");
  other.busy_timeout(700);
  const std::string insert =
      "INSERT INTO collections (id, name, order_index, created_at, updated_at) VALUES ('w{}{}', 'W', 0, 1, 1)";
  using Write = std::function<std::expected<void, std::string>(int)>;
  auto in_transaction = [&](db::Transaction::Kind kind, const char* tag) -> Write {
    return [&, kind, tag](int i) -> std::expected<void, std::string> {
      auto tx = db::Transaction::begin(other, kind);
      if (!tx) return std::unexpected(tx.error());
      if (auto r = other.exec(fmt::format(fmt::runtime(insert), tag, i)); !r) return r;
      return tx->commit();
    };
  };
  const std::pair<const char*, Write> writers[] = {
      {"immediate", in_transaction(db::Transaction::Kind::Immediate, "i")},
      {"deferred", in_transaction(db::Transaction::Kind::Deferred, "d")},
      {"one statement", [&](int i) { return other.exec(fmt::format(fmt::runtime(insert), "s", i)); }},
  };
  const MembershipStep add{Kind::Add, "c3"}, remove{Kind::Remove, "c3"};
  for (const auto& [kind, write] : writers) {
    SCOPED_TRACE(kind);
    std::atomic<bool> done = false;
    std::vector<std::string> writes;
    std::thread writer([&, write = write] {
      for (int i = 0; !done && i < 50; ++i) {
        writes.push_back(test::outcome(write(i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    });
    const auto started = std::chrono::steady_clock::now();
    const auto r = organize::change_memberships(lib.conn(), ids_of_action(), std::span(&add, 1), 1, {}, parts);
    const auto took = std::chrono::steady_clock::now() - started;
    done = true;
    writer.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_GT(took, std::chrono::milliseconds(700)) << "the change must outlast the other writer's patience";
    ASSERT_FALSE(writes.empty());
    for (const auto& w : writes) EXPECT_EQ(w, "ok");
    ASSERT_TRUE(organize::change_memberships(lib.conn(), ids_of_action(), std::span(&remove, 1), 1, {}, parts));
  }
}

// A reader that holds old pages (the start's check of the tables, a long listing) keeps the log
// from starting over. A long change whose log has passed its threshold then waits before its next
// part, holding no lock, and never folds in a way that holds other writers out: short writes made
// meanwhile answer at once (a bound on their wait, not a measure: a fold that waits for the reader
// holds them until the reader ends, seconds later). Once the reader ends the change goes on and
// ends whole; a stop during the wait ends the change as a stop between two parts does.
TEST_F(BulkFailure, AShortWriteAnswersWhileALongChangeWaitsForAReaderOfOldPages) {
  // As the pool's connections wait for a lock.
  lib.conn().busy_timeout(db::kPooledBusyWaitMs);
  organize::ChangeLimits limits = parts;
  limits.log_bound_bytes = 64 << 10;
  db::Connection reader = test::open_db(dir / "lib.db"), writer = test::open_db(dir / "lib.db");
  writer.busy_timeout(db::kPooledBusyWaitMs);
  const std::vector<std::int64_t> ids = ids_of_action();
  const MembershipStep add{Kind::Add, "c3"};
  enum class End { ReaderEnds, Stop };
  for (const End end : {End::ReaderEnds, End::Stop}) {
    SCOPED_TRACE(end == End::Stop ? "stop" : "reader ends");
    // Pages in the log that the reader's snapshot needs.
    sample::exec(writer, fmt::format("INSERT INTO collections (id, name, order_index, created_at, updated_at) VALUES "
                                     "('before{}', 'B', 0, 1, 1)",
                                     static_cast<int>(end)));
    sample::exec(reader, "BEGIN");
    ASSERT_EQ(test::value(reader, "SELECT COUNT(*) FROM assets"), fmt::format("i:{}", kAssets));
    std::atomic<bool> first_part = false, writes_done = false;
    organize::ChangeProgress progress;
    progress.tell = [&](std::size_t, std::size_t) { first_part = true; };
    // The reader ends once the writes have answered, or after 20 s when they hang behind a fold.
    std::thread reader_ends([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!writes_done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (end == End::Stop) organize::cut_long_changes_short();
      sample::exec(reader, "COMMIT");
    });
    testing::internal::CaptureStdout();
    std::expected<void, std::string> changed;
    std::thread change(
        [&] { changed = organize::change_memberships(lib.conn(), ids, std::span(&add, 1), 1, progress, limits); });
    for (int i = 0; i < 20000 && !first_part; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(first_part);
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 5; ++i) {
      const auto started = std::chrono::steady_clock::now();
      EXPECT_EQ(test::outcome(writer.exec(fmt::format("INSERT INTO collections (id, name, order_index, created_at, "
                                                      "updated_at) VALUES ('w{}-{}', 'W', 0, 1, 1)",
                                                      static_cast<int>(end), i))),
                "ok");
      slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    writes_done = true;
    reader_ends.join();
    change.join();
    const std::string out = testing::internal::GetCapturedStdout();
    organize::let_long_changes_run();
    EXPECT_LT(slowest, std::chrono::seconds(10)) << "a short write waited for the reader of old pages";
    EXPECT_NE(out.find("waits before its next part"), std::string::npos) << out;
    if (end == End::ReaderEnds) {
      ASSERT_TRUE(changed) << changed.error();
      EXPECT_EQ(test::value(lib.conn(), "SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'c3'"),
                fmt::format("i:{}", std::set<std::int64_t>(ids.begin(), ids.end()).size()));
    } else {
      EXPECT_EQ(test::outcome(changed), fmt::format("error: {}", organize::kCutShort));
      testing::internal::CaptureStdout();
      ASSERT_TRUE(organize::undo_interrupted_changes(lib.conn()));
      testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(test::value(lib.conn(), "SELECT COUNT(*) FROM long_changes"), "i:0");
    const MembershipStep remove{Kind::Remove, "c3"};
    ASSERT_TRUE(organize::change_memberships(lib.conn(), ids, std::span(&remove, 1), 1, {}, parts));
  }
}

// One asset with thousands of tags is a change of thousands of pairs, cut into parts as thousands
// of assets are: a stop ends it between two of them, long before the whole would have run, and
// the next start puts the asset back as it was. Tag ids without a row fail it before any part.
TEST_F(BulkFailure, AStopEndsAChangeOfOneAssetWithThousandsOfTags) {
  sample::exec(lib.conn(), "WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < 8999) INSERT "
                           "INTO tags (id, name, tag_type, created_at, deleted) SELECT i, 'tag' || i, 'custom', 0, 0 "
                           "FROM n");
  std::vector<std::int64_t> tag_ids;
  for (std::int64_t t = 1000; t < 9000; ++t) tag_ids.push_back(t);
  const std::vector<std::int64_t> one{5};
  const test::Rows before = test::rows(lib.conn(), "SELECT tag_id FROM asset_tags WHERE asset_id = 5 ORDER BY 1");
  const std::string fts_before = test::value(lib.conn(), "SELECT tags FROM assets_fts WHERE rowid = 5");

  std::vector<std::int64_t> unknown = tag_ids;
  unknown.push_back(99999);
  EXPECT_EQ(test::outcome(organize::change_tag_links(lib.conn(), one, unknown, organize::TagChange::Link)),
            "error: FOREIGN KEY constraint failed");
  EXPECT_TRUE(test::rows(lib.conn(), "SELECT tag_id FROM asset_tags WHERE asset_id = 5 ORDER BY 1") == before);

  // The stop comes as the first part is told, or after 3 s when no part ever is.
  std::atomic<bool> told = false;
  std::atomic<std::chrono::steady_clock::rep> stopped_at{0};
  auto stop = [&] {
    if (stopped_at.load() == 0) {
      stopped_at = std::chrono::steady_clock::now().time_since_epoch().count();
      organize::cut_long_changes_short();
    }
  };
  organize::ChangeProgress progress;
  progress.tell = [&](std::size_t, std::size_t) {
    told = true;
    stop();
  };
  std::atomic<bool> ended = false;
  std::thread stopper([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!told && !ended && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!ended) stop();
  });
  const auto r = organize::change_tag_links(lib.conn(), one, tag_ids, organize::TagChange::Link, progress);
  const auto answered = std::chrono::steady_clock::now().time_since_epoch().count();
  ended = true;
  stopper.join();
  organize::let_long_changes_run();
  EXPECT_TRUE(told) << "no part was told before the stop";
  EXPECT_EQ(test::outcome(r), fmt::format("error: {}", organize::kCutShort));
  // A bound, not a measure: written row by row the change runs for a minute or more.
  EXPECT_LT(std::chrono::steady_clock::duration(answered - stopped_at.load()), std::chrono::seconds(10));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(organize::undo_interrupted_changes(lib.conn()));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(test::rows(lib.conn(), "SELECT tag_id FROM asset_tags WHERE asset_id = 5 ORDER BY 1") == before);
  EXPECT_TRUE(test::value(lib.conn(), "SELECT tags FROM assets_fts WHERE rowid = 5") == fts_before);
  EXPECT_EQ(test::value(lib.conn(), "SELECT COUNT(*) FROM long_changes"), "i:0");

  // Run whole, it writes every pair and the search row once.
  ASSERT_TRUE(organize::change_tag_links(lib.conn(), one, tag_ids, organize::TagChange::Link));
  EXPECT_EQ(test::value(lib.conn(), "SELECT COUNT(*) FROM asset_tags WHERE asset_id = 5 AND tag_id >= 1000"), "i:8000");
  EXPECT_EQ(test::value(lib.conn(), "SELECT assets FROM tag_asset_counts WHERE tag_id = 8999"), "i:1");
  EXPECT_NE(test::value(lib.conn(), "SELECT tags FROM assets_fts WHERE rowid = 5").find("tag8999"), std::string::npos);
}

// A process killed in the middle of long changes, once some of their parts have committed,
// leaves their journals in the library; the next start undoes them whole, newest first, before
// the library is used: links, flags, counters and search rows are as they were before, and no
// journal is left. Assets deleted in between are skipped without an error, and a change that
// ended beside one cut short keeps its effect and leaves the other's journal alone. Short
// changes answered between two parts (on another connection, of ids the long change had reached
// and of ids it reached only later) keep their effect through the rollback: the library ends as
// if they alone had run.
TEST(InterruptedChange, TheNextStartRollsItBackWhole) {
  // A change of a few ids, one transaction.
  struct Short {
    const char* action;  // a name of kActions
    std::vector<std::int64_t> ids;
  };
  struct Cut {
    const char* action;  // a name of kActions
    int parts;           // the process ends once this many parts have committed; 0: the change ends
    std::vector<Short> after_first_part = {};  // answered, in order, once the first part has committed
  };
  struct Case {
    std::vector<Cut> cuts;            // changes cut short one after the other, each by its own process
    const char* meanwhile = nullptr;  // run on the library before the next start, and on the one it is compared with
  };
  const Case cases[] = {
      {{{"add to a collection", 1}}},
      {{{"move to the trash", 3}}},
      {{{"restore from the trash", 2}}},
      {{{"link tags", 2}}},
      {{{"remove from every user collection", 4}}},
      {{{"move from every user collection (Alt)", 2}}},
      {{{"move to the trash", 2}, {"restore onto favourites", 3}}},
      {{{"move to the trash", 3}}, "DELETE FROM assets WHERE id BETWEEN 10 AND 120 AND id % 3 = 0"},
      {{{"unlink tags", 2}}, "DELETE FROM assets WHERE id IN (2, 3, 4, 6, 7, 8, 11, 60, 99)"},
      {{{"move to the trash", 2}, {"link tags", 0}}},
      // A collection or tag deleted and made again under its id before the start: the new one
      // keeps what it has, none of the pairs the change took from the old one.
      {{{"remove from a collection", 3}},
       "DELETE FROM collections WHERE id = 'c1'; INSERT INTO collections (id, name, order_index, type, is_system, "
       "created_at, updated_at) VALUES ('c1', 'Stone Wall', 0, 'user', 0, 9, 9); INSERT INTO asset_collections "
       "(asset_id, collection_id, added_at) VALUES (5, 'c1', 9)"},
      {{{"unlink tags", 3}},
       "DELETE FROM tags WHERE id = 4; INSERT INTO tags (id, name, tag_type, created_at, deleted) VALUES (4, 'ai', "
       "'ai', 0, 0)"},
      // The first part reaches ids 2 to 80; ids from 200 on are reached only by the fourth.
      {{{"add to a collection",
         4,
         {{"remove from a collection c3", {2}},
          {"add to a collection", {2}},
          {"remove from a collection c3", {3}},
          {"add to a collection", {4}},
          {"add to a collection", {200}},
          {"remove from a collection c3", {202}},
          {"remove from a collection c3", {203}},
          {"add to a collection", {203}}}}}},
      {{{"remove from a collection",
         4,
         {{"add to c1", {2}},
          {"remove from a collection", {4}},
          {"remove from a collection", {200}},
          {"remove from a collection", {202}},
          {"add to c1", {202}}}}}},
      {{{"move to the trash",
         4,
         {{"restore from the trash", {2, 3}}, {"move to the trash", {3}}, {"restore from the trash", {200}}}}}},
      {{{"unlink tags", 4, {{"link tags", {2}}, {"unlink tags", {200, 203}}, {"link tags", {203}}}}}},
  };
  // Parts of 60 ids: seven of them for every action.
  const organize::ChangeLimits limits{
      .one_transaction_up_to = 50, .set_wise_from = 40, .first_part = 60, .smallest_part = 60, .largest_part = 60};
  auto action_named = [](std::string_view name) {
    for (const auto* list : {&kActions, &kShortActions})
      for (const Action& a : *list)
        if (a.name == name) return a;
    ADD_FAILURE() << "no action " << name;
    return kActions[0];
  };
  // Made first: its LOCALAPPDATA must not outlast the one each case sets.
  db::Connection& filled = filled_library();
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} cut(s), first {} after part {}", c.cuts.size(), c.cuts[0].action, c.cuts[0].parts));
    test::TempLocalAppData app_data;
    std::filesystem::create_directories(app_data.orlix_dir());
    const auto file = app_data.orlix_dir() / "orlix.db";
    const auto untouched = app_data.path() / "untouched.db";
    for (const auto& path : {file, untouched}) sample::exec(filled, fmt::format("VACUUM INTO '{}'", path.string()));

    for (const Cut& cut : c.cuts) {
      // Forked with no connection to the file open here, so the child's locks are its own.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        try {
          db::Connection conn = test::open_db(file);
          sample::exec(conn, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
          // Told after every commit to the library, the write lock given back: the process ends
          // right there, and after the first part the short changes are answered meanwhile.
          static int commits_left = 0;
          static std::function<void()> meanwhile;
          commits_left = cut.parts;
          db::Connection other = test::open_db(file);
          sample::exec(other, "PRAGMA foreign_keys = ON");
          meanwhile = [&] {
            for (const Short& change : cut.after_first_part)
              if (!set_wise(other, action_named(change.action), change.ids, kTagIds, limits)) ::_exit(2);
          };
          sqlite3_wal_hook(
              conn.raw(),
              [](void*, sqlite3*, const char*, int) {
                if (--commits_left == 0) ::_exit(0);
                if (meanwhile) std::exchange(meanwhile, nullptr)();
                return SQLITE_OK;
              },
              nullptr);
          if (set_wise(conn, action_named(cut.action), ids_of_action(), kTagIds, limits, {.command = cut.action}) &&
              cut.parts == 0)
            ::_exit(0);
        } catch (...) {
        }
        ::_exit(1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the change must end after its part " << cut.parts;
    }
    const auto cut_short = std::count_if(c.cuts.begin(), c.cuts.end(), [](const Cut& cut) { return cut.parts > 0; });

    std::vector<std::string> journalled;
    {
      db::Connection left = test::open_db(file);
      sample::exec(left, "PRAGMA foreign_keys = ON");
      if (c.meanwhile) sample::exec(left, c.meanwhile);
      ASSERT_EQ(test::value(left, "SELECT COUNT(*) FROM long_changes"), fmt::format("i:{}", cut_short));
      for (const auto& row : test::rows(left, "SELECT command, (SELECT COUNT(*) FROM (SELECT asset_id FROM "
                                              "long_change_links WHERE change_id = c.id UNION SELECT asset_id FROM "
                                              "long_change_tags WHERE change_id = c.id)) FROM long_changes c ORDER "
                                              "BY id DESC"))
        journalled.push_back(fmt::format("[Orlix] ↩️ Rolled back the unfinished {}: {} ids put back as they were",
                                         row[0].substr(2), row[1].substr(2)));
      ASSERT_EQ(journalled.size(), cut_short);
    }
    db::Connection want = test::open_db(untouched);
    sample::exec(want, "PRAGMA foreign_keys = ON");
    // The short changes alone, an add written afresh as the long change had left it written.
    for (const Cut& cut : c.cuts) {
      for (const Short& change : cut.after_first_part) {
        const Action& action = action_named(change.action);
        for (const MembershipStep& step : action.steps)
          if (step.kind == Kind::Add) {
            ASSERT_TRUE(organize::change_memberships(
                want, change.ids, std::vector{MembershipStep{Kind::Remove, step.collection_id}}, 99));
          }
        ASSERT_TRUE(set_wise(want, action, change.ids, kTagIds, limits));
      }
      if (cut.parts == 0) {
        ASSERT_TRUE(set_wise(want, action_named(cut.action), ids_of_action(), kTagIds, limits));
      }
    }
    if (c.meanwhile) sample::exec(want, c.meanwhile);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // What a start's card shows: each change's command as it begins (no count yet), then its ids
    // put back, up to all of them; a change whose journal holds none ends at its beginning.
    struct Told {
      std::string command;
      std::size_t done = 0, total = 0;
    };
    std::vector<Told> reports;
    auto started = db::init_db(*db::get_db_path(), {.undo_interrupted_changes = [&](db::Connection& conn) {
      return organize::undo_interrupted_changes(conn, limits,
                                                [&](const std::string& command, std::size_t done, std::size_t total) {
                                                  if (total == 0 || reports.empty())
                                                    reports.push_back({command, done, total});
                                                  else
                                                    reports.back() = {command, done, total};
                                                });
    }});
    std::vector<std::string> told;
    for (const Told& r : reports) {
      EXPECT_EQ(r.done, r.total) << r.command;
      told.push_back(fmt::format("[Orlix] ↩️ Rolled back the unfinished {}: {} ids put back as they were",
                                 r.command, r.total));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(err, "");
    std::vector<std::string> lines;
    for (std::size_t at = out.find("[Orlix] ↩️"); at != std::string::npos; at = out.find("[Orlix] ↩️", at + 1))
      lines.push_back(out.substr(at, out.find('\n', at) - at));
    EXPECT_EQ(lines, journalled);
    EXPECT_EQ(told, journalled);
    expect_same(state_of(*started), state_of(want), false);
    expect_counts_as_recounted(*started);
  }
}

// The figures of the collection list, the statistics and the stamp, as the kept counts answer
// them, against the same figures counted from the rows; and every kept count against its recount.
void expect_counts_as_recounted(db::Connection& conn) {
  testing::internal::CaptureStdout();
  auto listed = organize::list_all_collections(conn);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->back().id, "system:unsorted");
  for (const auto& c : *listed) {
    const std::string recount =
        c.id == "system:unsorted"
            ? "SELECT COUNT(DISTINCT a.id) FROM assets a WHERE a.id NOT IN (SELECT DISTINCT ac.asset_id FROM "
              "asset_collections ac JOIN collections c ON ac.collection_id = c.id WHERE c.type = 'user' OR c.id LIKE "
              "'project-%' OR c.id = 'system:trash')"
            : fmt::format("SELECT COUNT(ac.asset_id) FROM asset_collections ac WHERE ac.collection_id = '{}'", c.id);
    EXPECT_EQ(fmt::format("i:{}", c.item_count), test::value(conn, recount)) << c.id;
  }
  // Each tag's count in the tag lists, live and deleted: the assets its links name.
  for (const bool deleted : {false, true}) {
    const auto tags = organize::list_tags(conn, deleted);
    ASSERT_TRUE(tags) << tags.error();
    for (const auto& tag : *tags)
      EXPECT_EQ(fmt::format("i:{}", tag.asset_count),
                test::value(conn, fmt::format("SELECT COUNT(*) FROM asset_tags at JOIN assets a ON a.id = at.asset_id "
                                              "WHERE at.tag_id = {}",
                                              tag.id)))
          << tag.name;
  }
  const std::string outside_trash =
      "SELECT COUNT(*) FROM assets a WHERE NOT EXISTS (SELECT 1 FROM asset_collections ac WHERE ac.asset_id = a.id "
      "AND ac.collection_id = 'system:trash')";
  auto stats = db::collect_db_stats(conn);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(fmt::format("i:{}", stats->total_assets), test::value(conn, outside_trash));
  auto stamp = organize::collections_data_version(conn);
  ASSERT_TRUE(stamp) << stamp.error();
  EXPECT_EQ(
      "t:" + *stamp,
      test::value(conn, "SELECT 'v1_' || (SELECT COUNT(*) FROM collections) || '_' || (SELECT "
                        "COALESCE(MAX(updated_at), 0) FROM collections) || '_' || (" +
                            outside_trash +
                            ") || '_' || (SELECT COALESCE(MAX(mtime), 0) FROM assets) || '_' || (SELECT COUNT(*) "
                            "FROM projects) || '_' || (SELECT COUNT(*) FROM tags) || '_' || (SELECT COUNT(*) FROM "
                            "asset_collections)"));
  const std::pair<std::string_view, const char*> kept[] = {
      {db::schema::kAssetTypeCountsTruth, "SELECT asset_type, assets, trashed FROM asset_type_counts"},
      {db::schema::kCollectionTypeCountsTruth,
       "SELECT collection_id, asset_type, assets, trashed FROM collection_type_counts"},
      {db::schema::kFiledTypeCountsTruth, "SELECT asset_type, assets, trashed FROM filed_type_counts"},
      {db::schema::kTagAssetCountsTruth, "SELECT tag_id, assets, trashed FROM tag_asset_counts"},
  };
  for (const auto& [truth, counts] : kept)
    EXPECT_EQ(
        test::rows(conn, fmt::format("SELECT * FROM ({}) WHERE assets <> 0 OR trashed <> 0 ORDER BY 1, 2", counts)),
        test::rows(conn, fmt::format("SELECT * FROM ({}) ORDER BY 1, 2", truth)))
        << counts;
}

}  // namespace

namespace {
// The start-up clean-up on a connection of its own while long changes run beside it, their
// triggers set aside and back in every part: each run ends well, and the changes too.
TEST_F(BulkFailure, TheCleanUpRunsBesideALongChange) {
  db::Connection cleaner = test::open_db(dir / "lib.db");
  sample::exec(cleaner, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL");
  cleaner.busy_timeout(20000);
  std::atomic<bool> done = false;
  std::vector<std::string> runs;
  std::thread janitor([&] {
    testing::internal::CaptureStdout();
    while (!done) {
      auto r = db::run_db_janitor(cleaner);
      runs.push_back(r ? "ok" : r.error());
    }
    testing::internal::GetCapturedStdout();
  });
  for (int round = 0; round < 20; ++round) {
    const MembershipStep add{Kind::Add, "c3"}, remove{Kind::Remove, "c3"};
    ASSERT_TRUE(organize::change_memberships(lib.conn(), ids_of_action(), std::span(&add, 1), 1, {}, parts));
    ASSERT_TRUE(organize::change_tag_links(lib.conn(), ids_of_action(), kTagIds, organize::TagChange::Link, {}, parts));
    ASSERT_TRUE(organize::change_memberships(lib.conn(), ids_of_action(), std::span(&remove, 1), 1, {}, parts));
    ASSERT_TRUE(
        organize::change_tag_links(lib.conn(), ids_of_action(), kTagIds, organize::TagChange::Unlink, {}, parts));
  }
  done = true;
  janitor.join();
  ASSERT_FALSE(runs.empty());
  for (const auto& r : runs) EXPECT_EQ(r, "ok");
}
}  // namespace
// A library whose sort indexes lead with the trash flag moves to the new shape at its start; its
// counts then answer every action as a recount would, set-wise in one transaction or in parts,
// and row by row.
TEST(BulkChangeCounts, AnOldShapeLibraryMigratesAndItsCountsEqualARecountAfterEveryAction) {
  const organize::ChangeLimits in_parts{
      .one_transaction_up_to = 100, .set_wise_from = 64, .first_part = 70, .smallest_part = 70};
  for (const Action& action : kActions) {
    SCOPED_TRACE(action.name);
    test::TempDir dir;
    db::Connection one = copy_in(dir, "one.db"), parts = copy_in(dir, "parts.db"), rows = copy_in(dir, "rows.db");
    for (db::Connection* conn : {&one, &parts, &rows}) {
      sample::revert_to_v34(*conn);
      testing::internal::CaptureStdout();
      const auto migrated = db::run_migrations(*conn, {});
      const std::string out = testing::internal::GetCapturedStdout();
      ASSERT_TRUE(migrated) << migrated.error();
      EXPECT_NE(out.find("[DB Migration] ⏳ Listing index 12 of 12 made"), std::string::npos) << out;
      EXPECT_EQ(test::value(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'idx_assets_trash_%'"), "i:0");
      expect_counts_as_recounted(*conn);
    }
    const auto ids = ids_of_action();
    const auto r1 = set_wise(one, action, ids, kTagIds, organize::ChangeLimits{});
    ASSERT_TRUE(r1) << r1.error();
    const auto r2 = set_wise(parts, action, ids, kTagIds, in_parts);
    ASSERT_TRUE(r2) << r2.error();
    row_by_row(rows, action, ids, kTagIds);
    for (db::Connection* conn : {&one, &parts, &rows}) expect_counts_as_recounted(*conn);
  }
}
