// The inotify notifier with real folders.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "platform/notifier.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

struct Collected {
  // Guards seen.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<platform::Notification> seen;

  platform::NotificationHandler handler() {
    return [this](platform::Notification n) {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(n));
      cv.notify_all();
    };
  }
  // Waits until a notification of `kind` names `path`.
  bool wait_for(platform::ChangeKind kind, const fs::path& path) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& n : seen)
        if (n && n->kind == kind && !n->paths.empty() && n->paths[0] == path) return true;
      return false;
    });
  }
};

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(Notifier, ARecursiveWatchFollowsNewFoldersAndReportsWhatWasWrittenIntoThem) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "a" / "b");
  Collected got;
  auto notifier = platform::Notifier::create(got.handler());
  ASSERT_TRUE(notifier) << notifier.error();
  ASSERT_TRUE((*notifier)->watch(dir.path(), platform::WatchDepth::Recursive));
  // The root reached twice (and through a link, which the walk does not follow) is one watch.
  fs::create_directory_symlink(dir.path() / "a", dir.path() / "link");
  ASSERT_TRUE((*notifier)->watch(dir.path(), platform::WatchDepth::Recursive));
  EXPECT_EQ((*notifier)->watch_count(), 3u);

  write(dir.path() / "a" / "b" / "deep.json", "{}");
  EXPECT_TRUE(got.wait_for(platform::ChangeKind::Create, dir.path() / "a" / "b" / "deep.json"));
  EXPECT_TRUE(got.wait_for(platform::ChangeKind::Modify, dir.path() / "a" / "b" / "deep.json"));

  // A folder made with files already in it (as a rename of a finished folder brings).
  test::TempDir outside;
  fs::create_directories(outside.path() / "new" / "inner");
  write(outside.path() / "new" / "inner" / "x.json", "{}");
  fs::rename(outside.path() / "new", dir.path() / "new");
  EXPECT_TRUE(got.wait_for(platform::ChangeKind::Create, dir.path() / "new" / "inner" / "x.json"));
  // Files written into the folder afterwards are seen by its own watch.
  write(dir.path() / "new" / "inner" / "y.json", "{}");
  EXPECT_TRUE(got.wait_for(platform::ChangeKind::Create, dir.path() / "new" / "inner" / "y.json"));

  fs::remove(dir.path() / "a" / "b" / "deep.json");
  EXPECT_TRUE(got.wait_for(platform::ChangeKind::Remove, dir.path() / "a" / "b" / "deep.json"));
  notifier->reset();  // joins its thread; no call comes after this
}

TEST(Notifier, AWatchOfAMissingFolderFails) {
  test::TempDir dir;
  Collected got;
  auto notifier = platform::Notifier::create(got.handler());
  ASSERT_TRUE(notifier);
  EXPECT_FALSE((*notifier)->watch(dir.path() / "missing", platform::WatchDepth::Recursive));
  EXPECT_FALSE((*notifier)->watch(dir.path() / "missing", platform::WatchDepth::OneFolder));
  EXPECT_EQ((*notifier)->watch_count(), 0u);
}

}  // namespace
