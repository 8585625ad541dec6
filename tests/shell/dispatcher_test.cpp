#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "command_calls.hpp"
#include "shell/args.hpp"
#include "shell/convention.hpp"
#include "shell/shell.hpp"

using namespace orlix;
using namespace orlix::shell;

using test::call_command;
using test::error_of;

TEST(Dispatcher, NamesMatchExactlyAndGreetAnswers) {
  Shell sh;
  // Only this command is added here; greet is answered by a Shell as it is constructed.
  sh.add_command("get_db_stats", [](Shell& s, Invocation& c) { run_blocking(s, c, [] { return Json(1); }); });
  struct Case {
    std::string name;
    Json args;
    std::string error;  // empty: success
  };
  // A name has to match whole: other case, a trailing space or a prefix makes it unknown. The
  // refusal repeats the name unchanged, so "greet " leaves two spaces before "not found". For a
  // required key, null is reported just like an absent key.
  const Case cases[] = {
      {"greet", {{"name", "Ann"}}, ""},
      {"Greet", Json::object(), "Command Greet not found"},
      {"greet ", {{"name", "Ann"}}, "Command greet  not found"},
      {"get_db_stats ", Json::object(), "Command get_db_stats  not found"},
      {"GET_DB_STATS", Json::object(), "Command GET_DB_STATS not found"},
      {"x_get_db_stats", Json::object(), "Command x_get_db_stats not found"},
      {"", Json::object(), "Command  not found"},
      {"greet", Json::object(), "invalid args `name` for command `greet`: command greet missing required key name"},
      {"greet",
       {{"name", nullptr}},
       "invalid args `name` for command `greet`: command greet missing required key name"},
      {"greet", {{"name", 5}}, "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string"},
      {"get_db_stats", Json::object(), ""},
  };
  for (const auto& c : cases) {
    auto r = call_command(sh, c.name, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << error_of(r);
    } else {
      EXPECT_EQ(error_of(r), c.error) << "name '" << c.name << "'";
    }
  }
  // Only the name has to appear in the greeting, so its wording can change without breaking the
  // test.
  auto greeting = call_command(sh, "greet", {{"name", "Ann"}});
  ASSERT_TRUE(greeting && greeting->is_string());
  EXPECT_NE(greeting->get<std::string>().find("Ann"), std::string::npos);
}

TEST(ArgumentReader, TypesAreStrict) {
  struct Case {
    Json value;
    bool ok;
    std::string reason;
  };
  // The JSON type decides, not whether the number would fit: 5.0 is refused although it is whole.
  // The last case is an integer, but 18446744073709551615 is above the i64 maximum of
  // 9223372036854775807, so it is an invalid value, not an invalid type.
  const Case ints[] = {
      {5, true, ""},
      {-3, true, ""},
      {"5", false, "invalid type: string \"5\", expected i64"},
      {5.5, false, "invalid type: floating point `5.5`, expected i64"},
      {5.0, false, "invalid type: floating point `5.0`, expected i64"},
      {true, false, "invalid type: boolean `true`, expected i64"},
      {Json::array({1}), false, "invalid type: sequence, expected i64"},
      {Json::object(), false, "invalid type: map, expected i64"},
      {Json(18446744073709551615ull), false, "invalid value: integer `18446744073709551615`, expected i64"},
  };
  for (const auto& c : ints) {
    Json args{{"projectId", c.value}};
    Args a("restore_project", args);
    if (c.ok) {
      EXPECT_EQ(a.req<std::int64_t>("projectId"), c.value.get<std::int64_t>());
    } else {
      try {
        a.req<std::int64_t>("projectId");
        // Reached only when req returns, which means that a bad value was let through.
        ADD_FAILURE() << "accepted " << c.value.dump();
      } catch (const ArgError& e) {
        EXPECT_EQ(std::string(e.what()), "invalid args `projectId` for command `restore_project`: " + c.reason);
      }
    }
  }
  // For opt, null and an absent key both give nullopt, but a value of the wrong type still throws.
  // One bad element refuses the whole list, -1 is refused for an unsigned type instead of
  // wrapping, and 1 does not pass as true.
  Json args{{"n", nullptr}, {"ids", Json::array({1, "2"})}, {"neg", -1}, {"flag", 1}};
  Args a("cmd", args);
  EXPECT_EQ(a.opt<std::int64_t>("n"), std::nullopt);
  EXPECT_EQ(a.opt<std::int64_t>("absent"), std::nullopt);
  EXPECT_THROW(a.req<std::vector<std::int64_t>>("ids"), ArgError);
  EXPECT_THROW(a.req<std::uint32_t>("neg"), ArgError);
  EXPECT_THROW(a.req<bool>("flag"), ArgError);
  EXPECT_THROW(a.opt<bool>("flag"), ArgError);
  // The strictness has one widening: an integer is accepted where a double is asked for.
  EXPECT_DOUBLE_EQ(Args("c", Json{{"x", 2}}).req<double>("x"), 2.0);
}

TEST(Dispatcher, IllTypedArgumentIsRefusedBeforeAnyWork) {
  Shell sh;
  std::atomic<int> ran{0};
  sh.add_command("restore_project", [&ran](Shell& s, Invocation& c) {
    // Read in the handler, ahead of run_blocking, so a bad value throws before the body is handed
    // over. The id is captured by value because the body may outlive this call.
    auto id = Args(c.name, c.args).req<std::int64_t>("projectId");
    run_blocking(s, c, [&ran, id]() -> CommandResult {
      ++ran;
      return Json(id);
    });
  });
  for (Json bad : {Json("5"), Json(5.5), Json(true)}) {
    auto r = call_command(sh, "restore_project", {{"projectId", bad}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("invalid args `projectId` for command `restore_project`: ")) << r.error();
  }
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(*call_command(sh, "restore_project", {{"projectId", 5}}), Json(5));
  EXPECT_EQ(ran.load(), 1);
}

TEST(Dispatcher, UnitResultIsNullAndAThrowingBodyAnswersAFailedTask) {
  Shell sh;
  sh.add_command("unit", [](Shell& s, Invocation& c) { run_blocking(s, c, []() -> CommandResult { return Json(); }); });
  sh.add_command("boom", [](Shell& s, Invocation& c) {
    run_blocking(s, c, []() -> CommandResult { throw std::runtime_error("index out of range"); });
  });
  // Throws in the handler itself, before any body is handed over, and must be answered in the same
  // words as a throwing body.
  sh.add_command("boom_in_wrapper", [](Shell&, Invocation&) { throw std::runtime_error("bad wrapper"); });
  auto unit = call_command(sh, "unit", Json::object());
  ASSERT_TRUE(unit);
  EXPECT_TRUE(unit->is_null());
  EXPECT_EQ(unit->dump(), "null");
  EXPECT_EQ(error_of(call_command(sh, "boom", Json::object())), "task for command `boom` failed: index out of range");
  EXPECT_EQ(error_of(call_command(sh, "boom_in_wrapper", Json::object())),
            "task for command `boom_in_wrapper` failed: bad wrapper");
  // The shell keeps answering after failures.
  EXPECT_TRUE(call_command(sh, "unit", Json::object()));
}

TEST(BlockingPool, RunsWellOverEightBodiesAtOnce) {
  Shell sh;
  constexpr int kBodies = 24;
  // Each body blocks here until all 24 have arrived. If the pool ran fewer at once, the test would
  // hang instead of failing.
  std::latch all_inside(kBodies);
  std::atomic<int> done{0};
  sh.add_command("wait", [&](Shell& s, Invocation& c) {
    run_blocking(s, c, [&]() -> CommandResult {
      all_inside.arrive_and_wait();  // only returns once every body runs at the same time
      ++done;
      return Json();
    });
  });
  std::vector<std::future<CommandResult>> answers;
  // call_command returns only with its answer, so each call needs a thread of its own;
  // std::launch::async rules out a deferred start, which would run the calls one after another.
  for (int i = 0; i < kBodies; ++i)
    answers.push_back(std::async(std::launch::async, [&] { return call_command(sh, "wait", Json::object()); }));
  for (auto& a : answers) EXPECT_TRUE(a.get());
  EXPECT_EQ(done.load(), kBodies);
}

// A stop waits for the bodies still running, and for the ones they queued, within its bound; a
// body that does not end within it is counted, and the stop goes on.
TEST(BlockingPool, WaitsUntilNoBodyRunsOrItsBoundPasses) {
  shell::BlockingPool pool(4);
  EXPECT_EQ(pool.wait_idle(std::chrono::milliseconds(0)), 0u);
  std::atomic<int> done{0};
  std::latch go(1);
  for (int i = 0; i < 3; ++i)
    pool.post([&] {
      go.wait();
      // Posted while the outer body is still running, so the pool is never idle between that body
      // and the one it queues.
      pool.post([&] { ++done; });
      ++done;
    });
  // All three bodies are held at the latch, so the bound passes and they are counted as
  // unfinished.
  EXPECT_EQ(pool.wait_idle(std::chrono::milliseconds(20)), 3u);
  go.count_down();
  // The minute is only an upper bound. Three outer bodies and the three they queued each add one,
  // which makes 6.
  EXPECT_EQ(pool.wait_idle(std::chrono::minutes(1)), 0u);
  EXPECT_EQ(done.load(), 6);
}

namespace {
// A stand-in pool that counts leases out and back.
struct FakePool {
  struct Lease {
    FakePool* pool;
    explicit Lease(FakePool* p) : pool(p) { ++pool->out; }
    // The moved-from lease is left with a null pointer, so its destructor does not count down.
    // When get() moves a lease into its result, out stays at 1 until the final holder is
    // destroyed.
    Lease(Lease&& o) noexcept : pool(std::exchange(o.pool, nullptr)) {}
    ~Lease() {
      if (pool) --pool->out;
    }
    int value() const { return 42; }
  };
  std::atomic<int> out{0};
  bool fail = false;
  std::expected<Lease, std::string> get() {
    if (fail) return std::unexpected("timed out waiting for connection");
    return Lease(this);
  }
};
}  // namespace

TEST(DataCommand, BorrowsOneConnectionAndAlwaysGivesItBack) {
  Shell sh;
  // The test keeps its own share of the pool, to read out and switch fail while the shell uses it.
  auto pool = std::make_shared<FakePool>();
  ASSERT_TRUE(sh.manage(pool));
  sh.add_command("ok", [](Shell& s, Invocation& c) {
    run_data_command<FakePool>(s, c, [](FakePool::Lease& l) -> CommandResult { return Json(l.value()); });
  });
  sh.add_command("err", [](Shell& s, Invocation& c) {
    run_data_command<FakePool>(s, c,
                               [](FakePool::Lease&) -> CommandResult { return std::unexpected("Failed to x: y"); });
  });
  sh.add_command("throws", [](Shell& s, Invocation& c) {
    run_data_command<FakePool>(s, c, [](FakePool::Lease&) -> CommandResult { throw std::runtime_error("bad"); });
  });
  sh.add_command("bare", [](Shell& s, Invocation& c) {
    run_data_command<FakePool>(
        s, c, [](FakePool::Lease&) -> CommandResult { return Json(); }, PoolError::Bare);
  });
  EXPECT_EQ(*call_command(sh, "ok", Json::object()), Json(42));
  EXPECT_EQ(error_of(call_command(sh, "err", Json::object())), "Failed to x: y");
  EXPECT_EQ(error_of(call_command(sh, "throws", Json::object())), "task for command `throws` failed: bad");
  // Read as soon as the last answer has arrived, so the lease must be back by then, whether the
  // body succeeded, returned an error or threw.
  EXPECT_EQ(pool->out.load(), 0);
  pool->fail = true;
  // The body would have answered 42; without a connection it is not run, and the default variant
  // puts its prefix before the pool's own text.
  EXPECT_EQ(error_of(call_command(sh, "ok", Json::object())),
            "Failed to get DB connection from pool: timed out waiting for connection");
  EXPECT_EQ(error_of(call_command(sh, "bare", Json::object())), "timed out waiting for connection");
}

TEST(DataCommand, EachPoolErrorVariantWordsAMissingConnectionAndAFailedTask) {
  struct Case {
    PoolError variant;
    const char* no_connection;
    const char* failed_task;
  };
  const Case cases[] = {
      {PoolError::Prefixed, "Failed to get DB connection from pool: timed out waiting for connection",
       "task for command `cmd` failed: bad"},
      {PoolError::Bare, "timed out waiting for connection", "task for command `cmd` failed: bad"},
      {PoolError::ShortPrefixed, "Failed to get DB connection: timed out waiting for connection",
       "task for command `cmd` failed: bad"},
      {PoolError::BareTaskFailed, "timed out waiting for connection",
       "Task failed: task for command `cmd` failed: bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_connection);
    Shell sh;
    auto pool = std::make_shared<FakePool>();
    ASSERT_TRUE(sh.manage(pool));
    // The variant is copied into the handler, which then holds no reference to the table of cases.
    sh.add_command("cmd", [v = c.variant](Shell& s, Invocation& call) {
      run_data_command<FakePool>(
          s, call, [](FakePool::Lease&) -> CommandResult { throw std::runtime_error("bad"); }, v);
    });
    // The pool still works on this first call, so the body runs and throws. Only after fail is set
    // does the same command meet a missing connection.
    EXPECT_EQ(error_of(call_command(sh, "cmd", Json::object())), c.failed_task);
    EXPECT_EQ(pool->out.load(), 0);
    pool->fail = true;
    EXPECT_EQ(error_of(call_command(sh, "cmd", Json::object())), c.no_connection);
  }
}

// A window that shows before the core is ready: its calls wait, a command registered meanwhile
// answers them in their order, and a name still unknown is refused only when the calls open.
TEST(Dispatcher, HeldCallsWaitUntilOpenedAndAreAnsweredInTheirOrder) {
  Shell sh;
  // Must come before the first invoke, as count is not registered yet and would be refused at
  // once.
  sh.hold_calls();
  // Guards answers.
  std::mutex mutex;
  std::vector<std::string> answers;
  const auto answered = [&](std::string tag) {
    // The tag is copied because it is a parameter that ends when answered returns, while the
    // callback is kept until the calls open. The mutex and the list are shared by reference.
    return [&, tag](CommandResult r) {
      std::lock_guard lock(mutex);
      answers.push_back(tag + ":" + (r ? r->dump() : r.error()));
    };
  };
  sh.invoke("count", Json::object(), answered("a"));
  sh.invoke("missing", Json::object(), answered("b"));
  sh.invoke("count", Json::object(), answered("c"));
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(answers.empty());
  }
  int n = 0;
  // Answered on the calling thread, so that the order shows.
  sh.add_command("count", [&n](Shell&, Invocation& c) { c.reply(Json(++n)); });
  // The three held calls are answered in here, so n reaches 2 with a and c, b is refused between
  // them, and the later d gets 3.
  sh.open_calls();
  sh.invoke("count", Json::object(), answered("d"));
  EXPECT_EQ(answers, (std::vector<std::string>{"a:1", "b:Command missing not found", "c:2", "d:3"}));
}
