// Two big actions sent together, as two tabs send them through the dispatcher: the second waits,
// having written nothing, until the first has ended, and is told so with the first's command and
// id. A process ended in the middle (a normal stop, SIGTERM, or kill -9) leaves no change that was
// answered ok to be undone by the next start's rollback, whichever action came first.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sqlite3.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "command_calls.hpp"
#include "db/library_files.hpp"
#include "db/library_init.hpp"
#include "db/pool.hpp"
#include "organize/commands.hpp"
#include "organize/long_change.hpp"
#include "organize_fixture.hpp"

using namespace orlix;

namespace {

// The child's hold inside a part: told on `g_status`, it waits for a byte on `g_release`.
int g_status = -1, g_release = -1;
std::atomic<bool> g_held = false;

void hold_part(sqlite3_context* ctx, int, sqlite3_value**) {
  g_held = true;
  char b = 'H';
  (void)!::write(g_status, &b, 1);
  (void)!::read(g_release, &b, 1);
  sqlite3_result_null(ctx);
}

int add_hold(sqlite3* db, const char**, const void*) {
  sqlite3_create_function(db, "hold_part", 0, SQLITE_UTF8, nullptr, hold_part, nullptr, nullptr);
  return SQLITE_OK;
}

void on_term(int) { organize::cut_long_changes_short(); }

constexpr int kTurnAssets = 4002;

// The library every case starts from: 4,002 assets, the built-ins and the collection "keep".
db::Connection& template_library() {
  static test::FreshLibrary lib;
  static const bool filled = [] {
    testing::internal::CaptureStdout();
    (void)organize::ensure_system_collections(lib.conn());
    testing::internal::GetCapturedStdout();
    sample::insert_bulk_assets(lib.conn(), kTurnAssets);
    sample::exec(lib.conn(), "INSERT INTO collections (id, name, order_index, type, is_system, created_at, "
                             "updated_at) VALUES ('keep', 'Keep', 0, 'user', 0, 1, 1)");
    return true;
  }();
  (void)filled;
  return lib.conn();
}

Json ids_where(db::Connection& conn, const std::string& condition) {
  return Json::parse(
      test::value(conn, "SELECT json_group_array(id) FROM (SELECT id FROM assets WHERE " + condition + " ORDER BY id)")
          .substr(2));
}

std::string answer_of(const shell::CommandResult& r) { return r ? "ok" : "error: " + test::error_of(r); }

}  // namespace

TEST(ChangesInTurn, ASecondBigActionWaitsForTheFirstAndNoConfirmedChangeIsUndone) {
  enum class Stop { Term, Kill };
  struct Action {
    const char* collection;
    const char* ids;  // which assets, as SQL over `assets`
  };
  const Action trash{"system:trash", "id IN (SELECT id FROM assets ORDER BY id LIMIT 2001)"};
  const Action keep{"keep", "id IN (SELECT id FROM assets ORDER BY id LIMIT 2001)"};
  const Action keep_every_other{"keep", "id IN (SELECT id FROM assets ORDER BY id LIMIT 4002) AND id % 2 = 0"};
  const Action keep_all{"keep", "1"};
  struct Case {
    const char* name;
    Action first, second;
    Stop stop;
    bool first_ends = false;  // the first answers before the second is sent; the hold is the second's
    int hold_at = 0;          // the held change stops at the link that makes its collection hold this many
    // What is confirmed, and so must be there after the next start.
    const char* keep_after = "0";
  };
  const Case cases[] = {
      // The stop comes inside the first's first part; the second is still waiting.
      {"trash, then keep; SIGTERM", trash, keep, Stop::Term, false, 500},
      {"keep, then trash; SIGTERM", keep, trash, Stop::Term, false, 500},
      {"keep, then keep of the same ids; SIGTERM", keep, keep, Stop::Term, false, 500},
      // The kill comes inside the first's second part, its first committed.
      {"trash, then keep; kill -9", trash, keep, Stop::Kill, false, 1001},
      {"keep, then trash; kill -9", keep, trash, Stop::Kill, false, 1001},
      {"keep, then keep of the same ids; kill -9", keep, keep, Stop::Kill, false, 1001},
      // The first answered ok; the second found half its pairs as asked and is killed in its second part.
      {"keep answered, then keep of more; kill -9", keep_every_other, keep_all, Stop::Kill, true, 2601, "2001"},
  };
  db::Connection& source = template_library();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempLocalAppData app_data;
    std::filesystem::create_directories(app_data.orlix_dir());
    const auto file = app_data.orlix_dir() / "orlix.db";
    sample::exec(source, fmt::format("VACUUM INTO '{}'", file.string()));
    const Json first_ids = ids_where(source, c.first.ids), second_ids = ids_where(source, c.second.ids);
    const Action& held = c.first_ends ? c.second : c.first;
    {
      db::Connection conn = test::open_db(file);
      sample::exec(conn, fmt::format("CREATE TRIGGER hold AFTER INSERT ON asset_collections WHEN NEW.collection_id = "
                                     "'{0}' AND (SELECT COUNT(*) FROM asset_collections WHERE collection_id = '{0}') = "
                                     "{1} BEGIN SELECT hold_part(); END",
                                     held.collection, c.hold_at));
    }
    int status[2], release[2], result[2];
    ASSERT_EQ(::pipe(status), 0);
    ASSERT_EQ(::pipe(release), 0);
    ASSERT_EQ(::pipe(result), 0);
    // Forked with no connection to the file open here, so the child's locks are its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        g_status = status[1];
        g_release = release[0];
        ::signal(SIGTERM, on_term);
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(add_hold));
        auto pool = db::DbPool::create(file, {.max_size = 4});
        if (!pool) ::_exit(3);
        shell::Shell shell{4};
        shell.manage(*pool);
        shell::register_table(shell, organize::organize_commands());
        (void)shell.events().listen("assets_change_progress", [](const Json& p) {
          if (p.contains("waitsFor") && p.at("waitsFor") == "add_assets_to_collection" &&
              p.at("waitsForChangeId") == "tab-a:1" && p.at("changeId") == "tab-b:1" && p.at("done") == 0) {
            char b = 'W';
            (void)!::write(g_status, &b, 1);
          }
        });
        auto send = [&](const Action& action, const Json& ids, const char* change) {
          return test::send_command(shell, "add_assets_to_collection",
                                    {{"collectionId", action.collection}, {"assetIds", ids}, {"changeId", change}});
        };
        auto first = send(c.first, first_ids, "tab-a:1");
        std::string first_answer;
        if (c.first_ends) first_answer = answer_of(first.get());
        while (!g_held && !c.first_ends) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto second = send(c.second, second_ids, "tab-b:1");
        if (!c.first_ends) first_answer = answer_of(first.get());
        const std::string answers = first_answer + "\n" + answer_of(second.get()) + "\n";
        (void)!::write(result[1], answers.data(), answers.size());
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(status[1]);
    ::close(release[0]);
    ::close(result[1]);
    // The held part, and the second's wait when it has one to make.
    // A bound on the waits, not a measure: without a turn the second blocks on the held lock and
    // tells nothing.
    std::string seen;
    const std::size_t expected_signs = c.first_ends ? 1 : 2;
    for (char b = 0; seen.size() < expected_signs;) {
      pollfd ready{.fd = status[0], .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 20000) != 1 || ::read(status[0], &b, 1) != 1) break;
      seen += b;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.first_ends ? "H" : "HW") << "the second must be told it waits, having written nothing";
    ::kill(child, c.stop == Stop::Term ? SIGTERM : SIGKILL);
    if (c.stop == Stop::Term) (void)!::write(release[1], "g", 1);
    int exit_status = 0;
    ASSERT_EQ(::waitpid(child, &exit_status, 0), child);
    std::string answers;
    char buf[512];
    for (ssize_t n; (n = ::read(result[0], buf, sizeof buf)) > 0;) answers.append(buf, static_cast<std::size_t>(n));
    for (int fd : {status[0], release[1], result[0]}) ::close(fd);
    if (c.stop == Stop::Term) {
      ASSERT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0);
      EXPECT_EQ(answers, fmt::format("error: {}\nerror: {}\n", organize::kCutShort, organize::kNotStarted));
    } else {
      ASSERT_TRUE(WIFSIGNALED(exit_status));
    }

    {
      db::Connection conn = test::open_db(file);
      sample::exec(conn, "DROP TRIGGER hold");
    }
    testing::internal::CaptureStdout();
    auto started = db::init_db(*db::get_db_path(), {.undo_interrupted_changes = [](db::Connection& conn) {
      return organize::undo_interrupted_changes(conn);
    }});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started) << started.error();
    EXPECT_NE(out.find("[Orlix] ↩️ Rolled back the unfinished add_assets_to_collection"), std::string::npos) << out;
    EXPECT_EQ(test::value(*started, "SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'system:trash'"),
              "i:0");
    EXPECT_EQ(test::value(*started, "SELECT COUNT(*) FROM assets WHERE in_trash = 1"), "i:0");
    EXPECT_EQ(test::value(*started, "SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'keep'"),
              fmt::format("i:{}", c.keep_after));
    if (c.first_ends) {
      EXPECT_EQ(test::value(*started, "SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'keep' AND "
                                      "asset_id % 2 = 0"),
                "i:2001");
    }
    EXPECT_EQ(test::value(*started, "SELECT COUNT(*) FROM long_changes"), "i:0");
  }
}
