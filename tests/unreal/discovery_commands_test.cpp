// The scan commands through the dispatcher, with the machine's places pointed at a fake home.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "command_calls.hpp"
#include "shell/app_state.hpp"
#include "unreal/discovery_commands.hpp"
#include "unreal/scan_job.hpp"
#include "unreal_fixture.hpp"

namespace orlix::unreal {
namespace {

namespace fs = std::filesystem;

// Member order matters: at the end the shell goes first, then the variables are restored, and the
// fake home goes last, so the shell never outlives the places it was pointed at.
class ScanCommands : public ::testing::Test {
 protected:
  test::FakeHome home;
  test::ScopedEnv env_home{"HOME", home.roots.home.string()};
  test::ScopedEnv env_config{"XDG_CONFIG_HOME", home.roots.xdg_config.string()};
  test::ScopedEnv env_wine{"WINEPREFIX", home.roots.wine_prefix.string()};
  shell::Shell sh;

  void SetUp() override {
    sh.manage(std::make_shared<shell::AppState>());
    sh.manage(std::make_shared<ScanJobs>());
    shell::register_table(sh, discovery_commands());
  }
  // Folds both outcomes into one string: an error gives its message, a success gives its JSON as
  // "<ok: ...>".
  std::string call_error(const std::string& cmd, const Json& args) {
    return test::error_of(test::call_command(sh, cmd, args));
  }
};

// The id becomes the tail of event names, so one with a space is refused before a scan starts. An
// unknown id is an error for cancelling, not a false answer.
TEST_F(ScanCommands, IdsOutsideTheEventAlphabetAreRefused) {
  EXPECT_EQ(call_error("start_project_scan", {{"scanId", "scan 1"}}), "Invalid scan id: scan 1");
  EXPECT_EQ(call_error("start_project_scan", {{"scanId", ""}}), "<ok: null>");  // "scan_complete_" alone is a name
  EXPECT_EQ(call_error("cancel_project_scan", {{"scanId", "nope"}}), "Scan nope not found or already completed");
}

// Two promises hold the scan at a known point: its first update event signals entered and then
// blocks on released, so both cancels are sure to meet a registered scan.
TEST_F(ScanCommands, ACancelReachesARunningScanUntilItEnds) {
  // home.project() takes a path relative to the fake home's temporary folder, hence the
  // conversion.
  home.project(fs::relative(home.roots.home / "Documents/Unreal Projects/G/G.uproject", home.tmp.path()).string());
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::string> closing;
  // The done flag lets later updates pass: a second set_value on the same promise would throw.
  ASSERT_TRUE(sh.events().listen("scan_update_scan-1", [&, done = false](const Json&) mutable {
    if (std::exchange(done, true)) return;
    entered.set_value();
    released.wait();  // the scan holds here, registered
  }));
  // Whichever closing event comes puts its name into the promise, so the test can tell completion
  // from cancellation.
  for (const char* name : {"scan_complete_scan-1", "scan_cancelled_scan-1"})
    ASSERT_TRUE(sh.events().listen(name, [&, name](const Json&) { closing.set_value(name); }));

  EXPECT_EQ(call_error("start_project_scan", {{"scanId", "scan-1"}}), "<ok: null>");
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(call_error("cancel_project_scan", {{"scanId", "scan-1"}}), "<ok: true>");
  // A repeated cancel still answers true, because the id stays registered until the job ends.
  EXPECT_EQ(call_error("cancel_project_scan", {{"scanId", "scan-1"}}), "<ok: true>");
  release.set_value();
  auto closed = closing.get_future();
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Discovery had answered before the cancel: the scan completes.
  EXPECT_EQ(closed.get(), "scan_complete_scan-1");
  // The closing event can arrive before the id is removed, so the cancel is repeated until it
  // reports the scan as gone or 20 seconds have passed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string answer;
  while ((answer = call_error("cancel_project_scan", {{"scanId", "scan-1"}})) == "<ok: true>" &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(answer, "Scan scan-1 not found or already completed");
}

TEST_F(ScanCommands, ListingsAnswerRecords) {
  home.project(fs::relative(home.roots.home / "Documents/Unreal Projects/G/G.uproject", home.tmp.path()).string());
  auto scanned = test::call_command(sh, "scan_unreal_projects");
  ASSERT_TRUE(scanned) << scanned.error();
  ASSERT_EQ(scanned->size(), 1u);
  // Compares the serialized text, which pins the order of the keys and the explicit null for a
  // missing uuid as well as the values.
  EXPECT_EQ((*scanned)[0].dump(),
            R"({"name":"G","path":")" + (home.roots.home / "Documents/Unreal Projects/G/G.uproject").string() +
                R"(","engine_version":"5.3","has_orlix_link":false,"orlix_asset_count":0,"uuid":null})");
  auto open = test::call_command(sh, "get_open_unreal_projects");
  ASSERT_TRUE(open) << open.error();
  EXPECT_TRUE(open->is_array());
}

TEST_F(ScanCommands, StoppingCancelsRunningScansAndWaits) {
  home.project(fs::relative(home.roots.home / "Documents/Unreal Projects/G/G.uproject", home.tmp.path()).string());
  std::promise<void> entered;
  std::atomic<bool> cancelled_seen{false};
  ASSERT_TRUE(sh.events().listen("scan_cancelled_s2", [&](const Json&) { cancelled_seen = true; }));
  // Stopping comes while the job lists the editors: it sees the flag and ends at once.
  ASSERT_TRUE(sh.events().listen("scan_update_s2", [&](const Json&) {}));
  auto jobs = sh.state<ScanJobs>();
  EXPECT_EQ(call_error("start_project_scan", {{"scanId", "s2"}}), "<ok: null>");
  // stop() returns after the running job has ended, so the next cancel needs no polling to find
  // the id gone.
  jobs->stop(*sh.state<shell::AppState>());
  // Once stopped, nothing of a scan runs any more, and no new one starts.
  EXPECT_EQ(call_error("cancel_project_scan", {{"scanId", "s2"}}), "Scan s2 not found or already completed");
  // A start after stopping still answers without an error but registers nothing, which the cancel
  // on the next line shows.
  EXPECT_EQ(call_error("start_project_scan", {{"scanId", "s3"}}), "<ok: null>");
  EXPECT_EQ(call_error("cancel_project_scan", {{"scanId", "s3"}}), "Scan s3 not found or already completed");
}

// A job that ends abnormally closes its scan with the failure, and its id goes.
TEST_F(ScanCommands, AFailedJobSendsItsErrorAndUnregisters) {
  // These sources replace the real ones even though the commands are already registered, so they
  // are looked up when a command runs. The editor listing throws to make the job fail.
  sh.manage(std::make_shared<ScanSources>(ScanSources{
      home.roots, []() -> std::vector<OpenEditorProject> { throw std::runtime_error("process table gone"); }}));
  std::promise<Json> failed;
  ASSERT_TRUE(sh.events().listen("scan_error_s4", [&](const Json& payload) { failed.set_value(payload); }));
  EXPECT_EQ(call_error("start_project_scan", {{"scanId", "s4"}}), "<ok: null>");
  auto payload = failed.get_future();
  ASSERT_EQ(payload.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(payload.get(), Json("process table gone"));
  // Waits for the failed job to finish, since its error event alone does not prove that the id has
  // been removed.
  sh.state<ScanJobs>()->stop(*sh.state<shell::AppState>());
  EXPECT_EQ(call_error("cancel_project_scan", {{"scanId", "s4"}}), "Scan s4 not found or already completed");
  // The listing of running editors fails the same way: an empty list.
  EXPECT_EQ(call_error("get_open_unreal_projects", Json::object()), "<ok: []>");
}

}  // namespace
}  // namespace orlix::unreal
