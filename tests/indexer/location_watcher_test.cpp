// The project-location watcher over a fake home with real inotify.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "indexer/location_watcher.hpp"
#include "shell/shell.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// Kind and name decide together: Game.uproject counts when created or removed but not when
// modified, while EditorSettings.ini counts when modified but not when created.
TEST(LocationRelevance, ProjectFilesManifestsAndSettingsByExactName) {
  using K = platform::ChangeKind;
  const struct {
    K kind;
    std::string name;
    bool relevant;
  } cases[] = {
      {K::Create, "Game.uproject", true},
      {K::Remove, "Game.uproject", true},
      {K::Create, "X.UPROJECT", false},
      {K::Modify, "Game.uproject", false},
      {K::Create, "A.mancpn", true},
      {K::Create, "Game.uproject.tmp", false},
      {K::Create, "~Game.uproject", false},
      {K::Create, ".#Game.uproject", false},
      {K::Create, "#Game.uproject#", false},
      {K::Modify, "EditorSettings.ini", true},
      {K::Modify, "GameUserSettings.ini", true},
      {K::Modify, "editorsettings.ini", false},
      {K::Create, "EditorSettings.ini", false},
      {K::Access, "Game.uproject", false},
  };
  // Each change is made up by hand under /w, with no file written there, so the verdict rests on
  // the kind and the path alone.
  for (const auto& c : cases)
    EXPECT_EQ(indexer::is_relevant_location_change({c.kind, {fs::path("/w") / c.name}}), c.relevant) << c.name;
}

TEST(LocationWatcher, TheWatchListTakesOnlyPlacesThatExist) {
  test::TempDir home;
  platform::MachineRoots roots;
  // The roots are filled in by hand so that every place looked up lies under the temporary home,
  // not that of the user running the test.
  roots.home = home.path();
  roots.user = "ann";
  roots.xdg_config = home.path() / ".config";
  roots.documents = home.path() / "Documents";
  roots.wine_prefix = home.path() / ".wine";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(indexer::build_watch_list(roots).empty());
  // One folder of each kind is made; the list then keeps a fixed order of editor settings,
  // launcher manifests and projects, which the indexes below rely on.
  fs::create_directories(roots.native_unreal_config());
  fs::create_directories(roots.program_data() / "Epic/EpicGamesLauncher/Data/Manifests");
  fs::create_directories(*roots.unreal_projects());
  auto list = indexer::build_watch_list(roots);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(list.size(), 3u);
  // The list holds resolved paths, so the expected side goes through canonical too; otherwise a
  // temporary folder reached by a symlink would not match.
  EXPECT_EQ(list[0].path, fs::canonical(roots.native_unreal_config()));
  EXPECT_EQ(list[1].depth, platform::WatchDepth::OneFolder);
  EXPECT_EQ(list[2].path, fs::canonical(*roots.unreal_projects()));
  EXPECT_NE(out.find("[FSW] 📂 Watching Unreal Projects: "), std::string::npos);
}

TEST(LocationWatcher, ANewProjectFileGivesALeadingThenATrailingEvent) {
  test::TempDir dir;
  shell::Shell shell(2);
  std::atomic<int> emitted{0};
  using Clock = std::chrono::steady_clock;
  // Guards times.
  std::mutex times_mutex;
  std::vector<Clock::time_point> times;
  (void)shell.events().listen("projects-changed-event", [&](const Json&) {
    std::lock_guard lock(times_mutex);
    // The time is stored before the count goes up, so once the test thread reads 2, both times are
    // in the vector.
    times.push_back(Clock::now());
    ++emitted;
  });
  // Polls every 10 ms for up to 20 seconds. The last call to done() catches a change that came
  // during the final sleep.
  const auto eventually = [](auto done) {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!done() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  testing::internal::CaptureStdout();
  indexer::FswDebounceSettings settings;
  // Only the trailing interval is shortened; the leading one keeps its default.
  settings.trailing_interval = std::chrono::milliseconds(400);
  auto watcher = indexer::start_file_system_watcher(shell, settings, {{dir.path(), platform::WatchDepth::Recursive}});
  ASSERT_TRUE(watcher && *watcher);
  // The folder is made after the watcher starts, so its files are noticed only if the recursive
  // watch takes in new folders.
  fs::create_directories(dir.path() / "New");
  std::ofstream(dir.path() / "New" / "X.UPROJECT") << "{}";
  // 700 ms is longer than the 400 ms trailing interval, so a delayed event for the folder or the
  // upper-case name would have arrived by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(emitted.load(), 0);
  std::ofstream(dir.path() / "New" / "New.uproject") << "{}";
  // The leading edge, at once, and the trailing edge, a quiet time after the change.
  EXPECT_TRUE(eventually([&] { return emitted.load() >= 2; })) << emitted.load() << " event(s)";
  // Two more quiet intervals, 800 ms, give a third event time to show itself.
  std::this_thread::sleep_for(settings.trailing_interval * 2);
  EXPECT_EQ(emitted.load(), 2);
  {
    std::lock_guard lock(times_mutex);
    ASSERT_EQ(times.size(), 2u);
    // With 50 ms allowed for scheduling, the two events must lie at least 350 ms apart.
    EXPECT_GE(times[1] - times[0], settings.trailing_interval - std::chrono::milliseconds(50));
  }
  (*watcher)->stop();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[FSW] ⚡ Leading emit (quick response)"), std::string::npos);
  EXPECT_NE(out.find("[FSW Debouncer] 🛑 Stop signal received"), std::string::npos);
  // The intervals are printed in whole seconds, so 400 ms appears as 0s.
  EXPECT_NE(out.find("[FSW] ✅ File System Watcher initialized (Leading: 1s, Trailing: 0s)"), std::string::npos);
}

}  // namespace
