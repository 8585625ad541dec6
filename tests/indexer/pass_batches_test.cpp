// The asset pass's batches: a failing asset inside a batch, failures in several batches of one
// transaction, a writer let in at a batch's end, and many records sharing one folder (listed
// once per pass, never while the pass holds the write lock).
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <filesystem>
#include <set>
#include <thread>

#include "db/busy_wait.hpp"
#include "db/connection_setup.hpp"
#include "db/fts.hpp"
#include "db/pending_indexes.hpp"
#include "db/schema.hpp"
#include "indexer/asset_indexer.hpp"
#include "indexer_fixture.hpp"
#include "library.hpp"

namespace orlix {
namespace {

namespace fs = std::filesystem;
using test::record;
using test::set_mtime_ms;

constexpr std::int64_t kPassStart = 1'700'000'000'123;

class PassBatches : public test::IndexerLibrary {
 protected:
  PassBatches() { game = make_project("Game"); }

  fs::path asset(const std::string& rel, const std::string& name, const std::string& extra = "") {
    const fs::path p = write_record(game, rel + "/" + name + ".json", record(name, "/Game/" + rel + "/" + name, extra));
    set_mtime_ms(p, kPassStart);
    return p;
  }
  fs::path game;
};

TEST_F(PassBatches, AnAssetThatFailsInsideABatchLeavesTheOthersWhole) {
  // Three assets of one batch, each with a picture; the middle one's tag is refused.
  for (const char* name : {"Chair", "Table", "Lamp"}) {
    const fs::path p = asset("Props/" + std::string(name), name,
                             std::string(R"("FolderStructure": "Props", "tags": [")") + name + R"(Tag"])");
    test::write_file(p.parent_path() / (std::string(name) + ".png"), "x");
  }
  exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON asset_tags WHEN (SELECT name FROM tags WHERE id = NEW.tag_id) = "
       "'TableTag' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto [sender, receiver] = Channel<indexer::AiTask>::make();
  indexer::AiHandles ai{sender, std::make_shared<indexer::AiPending>(0), std::make_shared<indexer::QueuedIds>()};

  auto r = pass_ok(game, ai);
  EXPECT_EQ(test::counts(r), "0/0/2/0 | Failed to insert asset Table: Failed to link tag TableTag: refused");
  EXPECT_EQ(rows("SELECT a.name, t.name FROM assets a JOIN asset_tags at ON at.asset_id = a.id JOIN tags t ON t.id = "
                 "at.tag_id ORDER BY a.name"),
            (test::Rows{{"t:Chair", "t:ChairTag"}, {"t:Lamp", "t:LampTag"}}));
  EXPECT_EQ(rows("SELECT a.name, c.name FROM assets a JOIN asset_collections ac ON ac.asset_id = a.id JOIN collections "
                 "c ON c.id = ac.collection_id ORDER BY a.name"),
            (test::Rows{{"t:Chair", "t:Props"}, {"t:Lamp", "t:Props"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM tags WHERE name = 'TableTag'"), "i:0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM collections WHERE name = 'Props'"), "i:1");
  EXPECT_EQ(value("SELECT asset_count FROM projects"), "i:2");
  // The search index holds exactly the two assets.
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH 'ChairTag OR LampTag OR TableTag'"), "i:2");
  // Only the written assets go to the tagger, each once.
  EXPECT_EQ(ai.pending->load(), 2);
  std::set<std::string> sent;
  for (int i = 0; i < 2; ++i) {
    auto task = receiver.recv();
    ASSERT_TRUE(task);
    sent.insert(fs::path(task->preview_path).filename().string());
  }
  EXPECT_EQ(sent, (std::set<std::string>{"Chair.png", "Lamp.png"}));

  exec("DROP TRIGGER refuse");
  EXPECT_EQ(test::counts(pass_ok(game)), "2/0/1/0");
}

// The search rows a pass writes equal those the index's own triggers write one link at a time,
// over batches, shared and repeated tags, plugin tags and one asset that fails mid-way, and
// the triggers are back in their stored form afterwards.
TEST_F(PassBatches, InsertedAssetsGetTheSearchRowsTheTriggersWrite) {
  const char* folders[] = {"Props/Chairs", "Props", "Env/Rocks/Large", "Env"};
  for (int i = 0; i < 230; ++i) {
    const std::string folder = folders[i % 4];
    const std::string name = fmt::format("A{:03}", i);
    std::string extra = fmt::format(R"("FolderStructure": "{}")", folder);
    if (i % 3 == 0) extra += fmt::format(R"(, "tags": ["Tag{}", "Common", "Tag{}", "Common"])", i % 7, i % 7);
    if (i % 3 == 1) extra += fmt::format(R"(, "tags": {{"auto": ["Wood", "Tag{}"], "custom": ["Hero"]}})", i % 5);
    if (i % 5 == 0) extra += R"(, "PluginDependencies": ["Water", "Rock Kit"])";
    asset(folder + "/" + name, name, extra);
  }
  exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON asset_tags WHEN (SELECT name FROM assets WHERE id = NEW.asset_id) = "
      "'A100' AND (SELECT name FROM tags WHERE id = NEW.tag_id) = 'Hero' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const std::string search_rows =
      "SELECT a.path, f.name, f.tags, f.collections, f.description FROM assets_fts f JOIN assets a ON a.id = f.rowid "
      "ORDER BY a.path";
  const std::vector<std::string> searches = {"Common",       "Wood AND Hero", "Tag3", "Chairs",
                                             "\"Rock Kit\"", "Large",         "A1*",  "Env NOT Rocks"};
  auto found = [&] {
    std::vector<test::Rows> all;
    for (const auto& words : searches)
      all.push_back(rows(fmt::format("SELECT a.path FROM assets_fts f JOIN assets a ON a.id = f.rowid WHERE assets_fts "
                                     "MATCH '{}' ORDER BY a.path",
                                     words)));
    return all;
  };
  auto stored_triggers = [&] {
    return rows("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name IN ('assets_ai', "
                "'asset_collections_ai', 'asset_tags_ai') ORDER BY name");
  };
  const test::Rows triggers_before = stored_triggers();
  ASSERT_EQ(triggers_before.size(), 3u);
  const std::string cache_before = value("PRAGMA cache_size");

  const auto first = pass_ok(game);
  EXPECT_EQ(test::counts(first), "0/0/229/0 | Failed to insert asset A100: Failed to link tag Hero: refused");
  EXPECT_EQ(stored_triggers(), triggers_before);
  EXPECT_EQ(value("PRAGMA cache_size"), cache_before);  // the pass's larger page cache is given back
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets_fts"), "i:229");
  const test::Rows once = rows(search_rows);
  const auto found_once = found();

  // The same records again, through the triggers: a trigger of another form is never set aside.
  exec("DELETE FROM assets");
  exec("DROP TRIGGER asset_tags_ai");
  std::string other(db::fts::kStoredAssetTagsAi);
  other.replace(other.find(" BEGIN "), 7, "  BEGIN ");
  exec(other);
  EXPECT_EQ(test::counts(pass_ok(game)), "0/0/229/0 | Failed to insert asset A100: Failed to link tag Hero: refused");
  EXPECT_EQ(rows(search_rows), once);
  EXPECT_EQ(found(), found_once);
  EXPECT_EQ(found_once[0].size(), 77u);  // every third asset
  EXPECT_EQ(value("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%  BEGIN %'"), "i:1");
  exec("INSERT INTO assets_fts(assets_fts) VALUES ('integrity-check')");
}

// More records than one transaction takes (batches of 200, five to a transaction), in path
// order: B0000 to B1249.
class ManyRecords : public PassBatches {
 protected:
  static constexpr int kRecords = 1250;
  ManyRecords() {
    for (int i = 0; i < kRecords; ++i) {
      const std::string name = fmt::format("B{:04}", i);
      asset("Kit/" + name, name, fmt::format(R"("FolderStructure": "Kit/F{}", "tags": ["T{}"])", i % 7, i % 10));
    }
  }
};

TEST_F(ManyRecords, FailuresInBatchesOfOneTransactionTakeBackTheirOwnAssetsAlone) {
  // Three refused assets, each in a batch of its own.
  exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON asset_tags WHEN (SELECT name FROM assets WHERE id = NEW.asset_id) IN "
      "('B0250', 'B0999', 'B1100') BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(test::counts(pass_ok(game)),
            "0/0/1247/0 | Failed to insert asset B0250: Failed to link tag T0: refused | Failed to insert asset B0999: "
            "Failed to link tag T9: refused | Failed to insert asset B1100: Failed to link tag T0: refused");
  // Each other asset once, with its link, its tag and its search row.
  const std::string whole =
      "SELECT (SELECT COUNT(*) FROM assets), (SELECT COUNT(DISTINCT path) FROM assets), (SELECT COUNT(*) FROM "
      "asset_tags), (SELECT COUNT(*) FROM asset_collections ac JOIN collections c ON c.id = ac.collection_id WHERE "
      "c.name LIKE 'F_'), (SELECT COUNT(*) FROM assets_fts), (SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH "
      "'T3'), (SELECT COUNT(*) FROM content_sizes_stale)";
  EXPECT_EQ(rows(whole), (test::Rows{{"i:1247", "i:1247", "i:1247", "i:1247", "i:1247", "i:125", "i:0"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets WHERE name IN ('B0250', 'B0999', 'B1100')"), "i:0");
  EXPECT_EQ(value("SELECT asset_count FROM projects"), "i:1247");
  exec("INSERT INTO assets_fts(assets_fts) VALUES ('integrity-check')");
  // A transaction whose batch failed ends with that batch: 0-400, 400-1000, 1000-1200, 1200-1250
  // (a pause after each).
  EXPECT_EQ(pauses.size(), 4u);

  exec("DROP TRIGGER refuse");
  pauses.clear();
  EXPECT_EQ(test::counts(pass_ok(game)), "1247/0/3/0");
  EXPECT_EQ(pauses.size(), 1u);
  EXPECT_EQ(rows(whole), (test::Rows{{"i:1250", "i:1250", "i:1250", "i:1250", "i:1250", "i:125", "i:0"}}));
}

// Starts a writer on a connection of its own once the pass has written its tenth asset, and
// returns when the writer waits for the lock; the writer records how many assets it found.
void start_writer(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* writer = static_cast<std::thread*>(sqlite3_user_data(ctx));
  const std::string file = sqlite3_db_filename(sqlite3_context_db_handle(ctx), "main");
  *writer = std::thread([file] {
    auto side = db::Connection::open(file);
    if (!side) return;
    side->busy_timeout(30'000);
    (void)side->exec("BEGIN IMMEDIATE; INSERT INTO side_writes (at) SELECT COUNT(*) FROM assets; COMMIT");
  });
  for (int i = 0; i < 5000 && !db::writers_waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  sqlite3_result_null(ctx);
}

TEST_F(ManyRecords, CountersAndPackageRowsEndAsTheirTriggersLeaveThem) {
  // Assets with packages of their own and of others, in the first transaction (their paths sort
  // first), and one refused asset in the second, which then runs with every trigger firing.
  for (int i = 0; i < 30; ++i) {
    const std::string name = fmt::format("P{:02}", i);
    std::string extra = fmt::format(R"("FolderStructure": "Aa/G{}", "FileSizeKB": {}, "tags": ["T{}", "Pk"])", i % 3,
                                    i + 1, i % 4);
    if (i % 2 == 0) extra += fmt::format(R"(, "SourceFile": "Content/Aa/{}.uasset")", name);
    if (i % 3 == 0)
      extra += fmt::format(R"(, "DependencySizesKB": {{"/Game/Shared": 7.5, "/Game/Aa/{}": 2, "/Game/D{}": {}}})", name,
                           i % 5, i);
    if (i % 5 == 0) extra += R"(, "PluginDependencies": ["Water", "Rock Kit"])";
    asset("Aa/" + name, name, extra);
  }
  exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON asset_tags WHEN (SELECT name FROM assets WHERE id = NEW.asset_id) = "
      "'B1100' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const std::string counters =
      "SELECT 'type', asset_type, assets, trashed FROM asset_type_counts WHERE assets <> 0 UNION ALL SELECT "
      "'collection', (SELECT name FROM collections WHERE id = collection_id) || ' ' || asset_type, assets, trashed FROM "
      "collection_type_counts WHERE assets <> 0 UNION ALL SELECT 'filed', asset_type, assets, trashed FROM "
      "filed_type_counts WHERE assets <> 0 UNION ALL SELECT 'tag', (SELECT name FROM tags WHERE id = tag_id), assets, "
      "trashed FROM tag_asset_counts WHERE assets <> 0 UNION ALL SELECT 'links', '', links, 0 FROM membership_total "
      "UNION ALL SELECT 'package', (SELECT path FROM assets WHERE id = asset_id) || ' ' || content_key, kilobytes, "
      "in_trash FROM asset_content_sizes UNION ALL SELECT 'marks', '', COUNT(*), 0 FROM content_sizes_stale UNION ALL "
      "SELECT 'total', '', COUNT(*), 0 FROM library_size_total ORDER BY 1, 2";
  auto stored_triggers = [&] {
    return rows(
        "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name IN ('assets', 'asset_collections', "
        "'asset_tags', 'asset_content_sizes', 'content_sizes_stale') ORDER BY name");
  };
  const test::Rows triggers_before = stored_triggers();
  exec("INSERT INTO library_size_total (id, bytes) VALUES (1, 5)");
  EXPECT_EQ(test::counts(pass_ok(game)), "0/0/1279/0 | Failed to insert asset B1100: Failed to link tag T0: refused");
  EXPECT_EQ(stored_triggers(), triggers_before);
  const test::Rows once = rows(counters);
  EXPECT_EQ(value("SELECT links FROM membership_total"), value("SELECT COUNT(*) FROM asset_collections"));
  EXPECT_EQ(value("SELECT SUM(assets) FROM tag_asset_counts"), value("SELECT COUNT(*) FROM asset_tags"));
  EXPECT_EQ(value("SELECT COUNT(*) FROM asset_content_sizes WHERE content_key = '/Game/Shared'"), "i:10");
  EXPECT_EQ(value("SELECT kilobytes FROM asset_content_sizes a JOIN assets s ON s.id = a.asset_id WHERE s.name = "
                  "'P00' AND content_key = '/Game/Aa/P00'"),
            "r:1");  // its own package's size, not the dependency's of the same key
  EXPECT_EQ(value("SELECT COUNT(*) FROM library_size_total"), "i:0");

  // The same records again with every trigger firing (a counter's trigger of another form
  // keeps them all), on counters set to what an empty library holds.
  exec("DELETE FROM assets");
  exec("DELETE FROM asset_type_counts; DELETE FROM collection_type_counts; DELETE FROM filed_type_counts; DELETE FROM "
       "tag_asset_counts; UPDATE membership_total SET links = 0");
  exec("DROP TRIGGER tag_counts_ai");
  std::string other(db::schema::kTagCountTriggers[0]);
  other.replace(other.find(" BEGIN "), 7, "  BEGIN ");
  exec(other);
  exec("INSERT INTO library_size_total (id, bytes) VALUES (1, 5)");
  EXPECT_EQ(test::counts(pass_ok(game)), "0/0/1279/0 | Failed to insert asset B1100: Failed to link tag T0: refused");
  EXPECT_EQ(rows(counters), once);
}

TEST_F(ManyRecords, AKeepAliveThatFailsWhileTheNextRecordsAreReadKeepsWhatWasCommitted) {
  // It fails at its first call after the first commit, while the readers read the second
  // transaction's records.
  auto r = pass(game, {}, [&]() -> std::expected<void, std::string> {
    if (value("SELECT COUNT(*) FROM assets") != "i:0") return std::unexpected(std::string("Lock lost"));
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Lock lost");
  const std::string whole =
      "SELECT (SELECT COUNT(*) FROM assets), (SELECT SUM(assets) FROM asset_type_counts), (SELECT links FROM "
      "membership_total), (SELECT COUNT(*) FROM assets_fts), (SELECT SUM(assets) FROM tag_asset_counts), (SELECT "
      "COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('assets_ai', 'asset_tags_ai', "
      "'asset_collections_ai', 'asset_counts_ai', 'tag_counts_ai', 'membership_total_ai', 'content_sizes_ai'))";
  EXPECT_EQ(rows(whole), (test::Rows{{"i:1000", "i:1000", "i:1000", "i:1000", "i:1000", "i:7"}}));
  // The next pass writes the rest.
  EXPECT_EQ(test::counts(pass_ok(game)), "1000/0/250/0");
  EXPECT_EQ(rows(whole), (test::Rows{{"i:1250", "i:1250", "i:1250", "i:1250", "i:1250", "i:7"}}));
}

TEST_F(ManyRecords, AWriterWaitingForTheLockGetsItAtTheBatchsEnd) {
  exec("CREATE TABLE side_writes (at INTEGER)");
  std::thread writer;
  ASSERT_EQ(
      sqlite3_create_function(conn.raw(), "start_writer", 0, SQLITE_UTF8, &writer, &start_writer, nullptr, nullptr),
      SQLITE_OK);
  exec("CREATE TEMP TRIGGER writer_comes AFTER INSERT ON assets WHEN NEW.name = 'B0010' BEGIN SELECT start_writer(); "
       "END");
  EXPECT_EQ(test::counts(pass_ok(game)), "0/0/1250/0");
  if (writer.joinable()) writer.join();
  // The first batch was committed for it, not the transaction's five.
  EXPECT_EQ(rows("SELECT at FROM side_writes"), (test::Rows{{"i:200"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets_fts"), "i:1250");
}

// A pass of more records than one transaction takes into an empty library sets the indexes of
// the assets aside and builds them after its rows. A process killed at any commit of it (after
// the first transaction of rows, after the last one, between two indexes built) leaves the
// indexes recorded: a reader meanwhile gets the answers it gets once they are built, the next
// open builds every one, and the next pass writes the rest, each index and search row then as
// a pass never stopped leaves them.
TEST_F(ManyRecords, APassKilledBeforeItsIndexesAreBuiltLeavesThemToTheNextOpen) {
  const fs::path file = app_data.orlix_dir() / "orlix.db";
  const std::string indexes = "SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name";
  const test::Rows every_index = rows(indexes);
  ASSERT_GT(every_index.size(), 20u);
  // Reads the sort indexes and the link indexes answer, and the statements that name an index.
  const std::vector<std::string> reads{
      "SELECT group_concat(name, ',') FROM (SELECT name FROM assets ORDER BY name COLLATE NOCASE DESC, id LIMIT 300)",
      "SELECT group_concat(id, ',') FROM (SELECT id FROM assets WHERE asset_type = 'StaticMesh' ORDER BY "
      "COALESCE(mtime, 0), id LIMIT 50 OFFSET 600)",
      "SELECT COUNT(*) FROM asset_collections ac JOIN collections c ON c.id = ac.collection_id WHERE c.name = 'F3'",
      "SELECT COUNT(*) FROM asset_tags t JOIN tags g ON g.id = t.tag_id WHERE g.name = 'T4'",
      "SELECT COUNT(*) FROM assets a INDEXED BY idx_assets_type_by_poly_count WHERE a.asset_type = 'StaticMesh'",
      "SELECT COUNT(*) FROM assets a INDEXED BY idx_assets_by_poly_count WHERE COALESCE(poly_count, 0) >= 0",
      "SELECT COUNT(*) FROM assets a INDEXED BY idx_assets_project_id WHERE a.project_id IN (SELECT id FROM projects)",
      "SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH 'T3'",
  };
  auto answers = [&](db::Connection& c) {
    test::Rows all;
    for (const auto& sql : reads) all.push_back({test::value(c, sql)});
    return all;
  };
  auto whole = [&](db::Connection& c) {
    EXPECT_TRUE(c.exec("INSERT INTO assets_fts(assets_fts) VALUES ('integrity-check')"));
    return test::rows(
        c, "SELECT (SELECT COUNT(*) FROM assets), (SELECT COUNT(*) FROM assets_fts), (SELECT COUNT(*) FROM "
           "assets_fts WHERE assets_fts MATCH 'T3'), (SELECT SUM(assets) FROM asset_type_counts), (SELECT "
           "COUNT(*) FROM sqlite_master WHERE name = 'pending_indexes'), (SELECT group_concat(integrity_check) "
           "FROM pragma_integrity_check)");
  };
  const test::Rows finished{{"i:1250", "i:1250", "i:125", "i:1250", "i:0", "t:ok"}};

  // Where the process is killed: 0 nowhere; -1 at the first asset of the second transaction of
  // rows; n at the n-th renewal of the pass's hold once every row is in (the first follows the
  // last commit of rows, one more follows each index built).
  for (const int kill_at : {0, -1, 1, 3}) {
    SCOPED_TRACE(fmt::format("killed at {}", kill_at));
    conn.close();
    for (const char* end : {"", "-wal", "-shm"}) fs::remove(file.string() + end);
    conn = test::quiet_migrated(file);
    conn.close();
    // Forked with no connection to the file open here, so the child's locks are its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto opened = db::Connection::open(file);
      if (!opened || !db::init_pooled_connection(*opened)) ::_exit(2);
      conn = std::move(*opened);
      auto die = [](sqlite3_context*, int, sqlite3_value**) { ::kill(::getpid(), SIGKILL); };
      if (sqlite3_create_function(conn.raw(), "die", 0, SQLITE_UTF8, nullptr, die, nullptr, nullptr) != SQLITE_OK ||
          (kill_at == -1 &&
           !conn.exec("CREATE TEMP TRIGGER die_here AFTER INSERT ON assets WHEN NEW.name = 'B1000' BEGIN SELECT die(); "
                      "END")))
        ::_exit(2);
      int renewals = 0;
      auto r = pass(game, {}, [&]() -> std::expected<void, std::string> {
        if (kill_at > 0 && value("SELECT COUNT(*) FROM assets") == "i:1250" && ++renewals == kill_at)
          ::kill(::getpid(), SIGKILL);
        return {};
      });
      ::_exit(r ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (kill_at == 0) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      conn = test::quiet_migrated(file);
      EXPECT_EQ(whole(conn), finished);
      EXPECT_EQ(rows(indexes), every_index);
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the pass ended with " << status;
    std::optional<test::Rows> unbuilt;
    {
      // As a reader finds the library before it is opened again: the indexes left recorded.
      db::Connection left = test::open_db(file);
      EXPECT_NE(test::value(left, "SELECT COUNT(*) FROM pending_indexes"), "i:0");
      EXPECT_LT(test::rows(left, indexes).size(), every_index.size());
      unbuilt = answers(left);
    }
    conn = test::quiet_migrated(file);
    EXPECT_EQ(rows(indexes), every_index);
    EXPECT_EQ(value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'pending_indexes'"), "i:0");
    EXPECT_EQ(answers(conn), *unbuilt);
    if (auto r = db::init_pooled_connection(conn); !r) FAIL() << r.error();
    EXPECT_EQ(test::counts(pass_ok(game)), kill_at == -1 ? "1000/0/250/0" : "1250/0/0/0");
    EXPECT_EQ(whole(conn), finished);
    EXPECT_EQ(rows(indexes), every_index);
  }
}

// The record of indexes set aside lies in the library file: a text in it that is not the
// creation of the recorded index alone on an asset's table is neither run nor taken off, and
// the others are built.
TEST_F(PassBatches, ARecordedIndexTextThatIsNotAnIndexOfTheAssetsIsNeverRun) {
  const std::string by_name = value("SELECT sql FROM sqlite_master WHERE name = 'idx_assets_by_name'").substr(2);
  exec("DROP INDEX idx_assets_by_name");
  exec(db::schema::kPendingIndexes);
  exec(fmt::format("INSERT INTO pending_indexes (name, sql) VALUES ('idx_assets_by_name', '{}')", by_name));
  for (const char* sql : {"CREATE INDEX idx_x ON assets(name); DROP TABLE projects",
                          "CREATE INDEX idx_y ON projects(name)", "DROP TABLE projects"})
    exec(fmt::format("INSERT INTO pending_indexes (name, sql) VALUES ('idx_{}', '{}')", std::strlen(sql), sql));
  auto r = db::build_pending_indexes(conn);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to build index idx_19: not an index of the assets' tables");
  EXPECT_EQ(value("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('projects', 'idx_assets_by_name')"), "i:2");
  EXPECT_EQ(value("SELECT group_concat(name) FROM (SELECT name FROM pending_indexes ORDER BY name)"),
            "t:idx_19,idx_36,idx_55");
  EXPECT_EQ(value("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_x', 'idx_y')"), "i:0");
}

// Answers every open of one folder after writing to the library from a connection of its own
// that never waits for a lock: a write that fails means the pass held the write lock while it
// listed the folder. Needs the right to watch opens (root).
class FolderOpenWatch {
 public:
  FolderOpenWatch(const fs::path& folder, const fs::path& library) : library_(library) {
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    if (::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, folder.c_str()) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~FolderOpenWatch() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool active() const { return fd_ >= 0; }
  int opens() const { return opens_; }
  int refused_writes() const { return refused_; }

 private:
  void serve() {
    auto side = db::Connection::open(library_);
    if (side) sqlite3_busy_timeout(side->raw(), 0);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      alignas(fanotify_event_metadata) char buffer[4096];
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) continue;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if ((event->mask & FAN_OPEN_PERM) != 0) {
          ++opens_;
          if (!side || !side->exec("INSERT INTO side_writes (at) VALUES (1)")) ++refused_;
          fanotify_response answer{event->fd, FAN_ALLOW};
          (void)!::write(fd_, &answer, sizeof answer);
        }
        if (event->fd >= 0) ::close(event->fd);
      }
    }
  }

  fs::path library_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> opens_{0};
  std::atomic<int> refused_{0};
};

TEST_F(PassBatches, ACrowdedFolderIsListedOncePerPassAndNeverUnderTheWriteLock) {
  // More records in one folder than two batches hold, every third with a picture of its own.
  constexpr int kRecords = 450;
  std::vector<fs::path> files;
  for (int i = 0; i < kRecords; ++i) {
    const std::string name = fmt::format("Rock{:03}", i);
    files.push_back(asset("Crowd", name, R"("FolderStructure": "Crowd")"));
    if (i % 3 == 0) test::write_file(files.back().parent_path() / (name + ".jpg"), "x");
  }
  exec("CREATE TABLE side_writes (at INTEGER)");
  const fs::path folder = link_data(game) / "Crowd";

  struct Step {
    std::string name;
    std::function<void()> before;
    std::string counts;
  };
  const Step steps[] = {
      {"cold", [] {}, fmt::format("0/0/{}/0", kRecords)},
      {"every record newer",
       [&] {
         for (const auto& f : files) set_mtime_ms(f, kPassStart + 1000);
       },
       fmt::format("0/{}/0/0", kRecords)},
      {"unchanged", [] {}, fmt::format("{}/0/0/0", kRecords)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    FolderOpenWatch watch(folder, app_data.orlix_dir() / "orlix.db");
    if (!watch.active()) GTEST_SKIP() << "watching opens needs the right to (root): " << std::strerror(errno);
    EXPECT_EQ(test::counts(pass_ok(game)), step.counts);
    EXPECT_EQ(watch.opens(), 1);
    EXPECT_EQ(watch.refused_writes(), 0);
  }
  // Each record got its own picture, else the folder's first, and the folder's count, as a
  // pass listing the folder for each record would.
  EXPECT_EQ(rows("SELECT name, substr(preview_path, -11), preview_count FROM assets WHERE name IN ('Rock000', "
                 "'Rock001', 'Rock003') ORDER BY name"),
            (test::Rows{{"t:Rock000", "t:Rock000.jpg", "i:150"},
                        {"t:Rock001", "t:Rock000.jpg", "i:150"},
                        {"t:Rock003", "t:Rock003.jpg", "i:150"}}));
}

}  // namespace
}  // namespace orlix
