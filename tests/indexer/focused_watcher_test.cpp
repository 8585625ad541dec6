// The focused-project watcher over a real folder and real inotify.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "indexer/events.hpp"
#include "indexer/focused_watcher.hpp"
#include "shell/shell.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// The table pins down which changes count. The extension is compared without regard to case, so
// x.JSON and a.Png pass, while .webp and .tga do not. Create, Remove, Modify and Other all count,
// but Access does not, so merely reading a record triggers nothing. A file named just ".json" is
// refused like one without an extension.
TEST(FocusedRelevance, MetadataAndPreviewsByName) {
  const struct {
    platform::ChangeKind kind;
    std::string path;
    bool relevant;
  } cases[] = {
      {platform::ChangeKind::Create, "/l/deep/x.JSON", true}, {platform::ChangeKind::Remove, "/l/a.jpeg", true},
      {platform::ChangeKind::Modify, "/l/a.Png", true},       {platform::ChangeKind::Other, "/l/a.jpg", true},
      {platform::ChangeKind::Access, "/l/a.json", false},     {platform::ChangeKind::Create, "/l/a.webp", false},
      {platform::ChangeKind::Create, "/l/a.tga", false},      {platform::ChangeKind::Create, "/l/noext", false},
      {platform::ChangeKind::Create, "/l/.json", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(indexer::is_relevant_link_data_change({c.kind, {c.path}}), c.relevant) << c.path;
}

using Clock = std::chrono::steady_clock;

// Waits until `done` holds, for at most a bound far above the waits it stands for.
template <class F>
bool eventually(F done) {
  // The steady clock keeps the deadline unaffected by changes to the system time. The condition is
  // tested before the deadline, so it is evaluated at least once.
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Gives each test a real project folder, a shell whose data-changed events are counted, and a
// watcher that is not started yet. A test starts it with the project file's path, writes below the
// link folder and reads the count.
class Focused : public ::testing::Test {
 protected:
  Focused() {
    (void)shell.events().listen(indexer::kOrlixDataChanged.name, [this](const Json&) { ++emitted; });
    // The link folder must exist before a test starts the watcher. Without it the start still
    // succeeds, but the watcher is paused.
    fs::create_directories(link());
    std::ofstream(project()) << "{}";
  }
  // Members are destroyed in reverse order, so the counter would go before the watcher. Stopping
  // here, while all of them still live, comes before that.
  ~Focused() override { indexer::stop_focused_watcher(watcher); }
  fs::path project() const { return dir.path() / "Game" / "Game.uproject"; }
  fs::path link() const { return dir.path() / "Game" / "OrlixLinkData"; }
  void write(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "{}";
  }

  test::TempDir dir;
  shell::Shell shell{2};
  indexer::FocusedWatcher watcher = indexer::FocusedWatcher::create(shell);
  // Atomic, so that the listener can count on another thread while the test reads.
  std::atomic<int> emitted{0};
};

TEST_F(Focused, ABurstOfChangesGivesOneEventAfterItEnds) {
  // Capturing begins before the start, because the "Watching" line checked at the end is printed
  // from there on.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(indexer::start_focused_watcher(watcher, project().string()));
  auto last_write = Clock::now();
  Clock::duration longest_gap{};
  for (int i = 0; i < 10; ++i) {
    write(link() / "deep" / fmt::format("m{}.json", i));
    // Each gap includes the 50 ms sleep of the round before. The first is measured from just after
    // the watcher's start.
    longest_gap = std::max(longest_gap, Clock::now() - last_write);
    last_write = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Nothing while the burst lasts: no change came a quiet time after the one before, and the
  // last is not that old yet. A machine too busy to keep the burst's pace proves nothing here.
  const int during_burst = emitted.load();
  // The age of the last write is read after the count was taken, so if it is still below the quiet
  // time now, it was below it then too.
  if (longest_gap < indexer::kFocusedQuietTime && Clock::now() - last_write < indexer::kFocusedQuietTime) {
    EXPECT_EQ(during_burst, 0);
  }
  EXPECT_TRUE(eventually([&] { return emitted.load() > 0; })) << "no event after the burst";
  // Two further quiet times leave room for a wrongly split burst to send a second event, which the
  // exact count of 1 would reveal.
  std::this_thread::sleep_for(indexer::kFocusedQuietTime * 2);
  EXPECT_EQ(emitted.load(), 1);
  // Pictures the page does not show change nothing.
  write(link() / "a.webp");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(emitted.load(), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[FocusedWatcher] 🔭 Watching: " + link().string()), std::string::npos);
}

TEST_F(Focused, ASwitchDropsThePendingEventAndEndsTheOldWatch) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(indexer::start_focused_watcher(watcher, project().string()));
  write(link() / "a.json");
  const auto written = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // An empty path is a valid request: it ends the current watch, starts none and reports success.
  ASSERT_TRUE(indexer::start_focused_watcher(watcher, ""));
  // The switch came before the change's quiet time ended (unless the machine stalled the test
  // that long): its event was pending, and goes with the old watch.
  const bool switched_in_time = Clock::now() - written < indexer::kFocusedQuietTime;
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  if (switched_in_time) {
    EXPECT_EQ(emitted.load(), 0);
  }
  // Nothing is watched now.
  write(link() / "b.json");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(emitted.load(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[FocusedWatcher] ⏹️ Stopping previous watcher"), std::string::npos);
  EXPECT_NE(out.find("[FocusedWatcher] 🛑 Loop ended for " + link().string()), std::string::npos);
  EXPECT_NE(out.find("[FocusedWatcher] ⏸️ No project selected, watcher paused"), std::string::npos);
}

TEST_F(Focused, PausedNotificationsAreDroppedAndPathsWithoutAWatchAreNotErrors) {
  testing::internal::CaptureStdout();
  // The flag is set before the start, so no notification can slip through ahead of it.
  watcher.paused()->store(true);
  ASSERT_TRUE(indexer::start_focused_watcher(watcher, project().string()));
  write(link() / "a.json");
  // The change gets time to be delivered while the flag is still set. After it is cleared, the
  // count must stay 0, which shows that the change was dropped and not merely postponed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  watcher.paused()->store(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(emitted.load(), 0);

  fs::remove_all(link());
  // A valid project without its link folder gives success and a printed warning, whereas "/" is
  // refused as a path.
  EXPECT_TRUE(indexer::start_focused_watcher(watcher, project().string()));
  EXPECT_EQ(indexer::start_focused_watcher(watcher, "/").error(), "Invalid project path");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[FocusedWatcher] ⚠️ OrlixLinkData not found at " + link().string() + ", watcher paused."),
            std::string::npos);
}

}  // namespace
