// Indexing runs, timed in one process over real folders, a real library and real inotify:
//   - export-log line -> "assets-updated" (the watcher, the listener and the pass);
//   - metadata file change -> "orlix-data-changed" of the focused watch (its 500 ms quiet time
//     included);
//   - a recursive watch of an `OrlixLinkData` tree of many folders: set-up time and watch count,
//     against a bare recursive inotify_add_watch walk of the same tree in the same run (goal:
//     at most 1.5x);
//   - the hint merge of 300 new projects, each registered (its `.uproject` stamped and synced)
//     inside the one write transaction: the merge's time and the longest wait of a writer that
//     tries to write meanwhile (the write lock's hold, as other writers feel it).
//
//   bench_indexing_runs [folders] [projects]      (BENCH_DIR chooses the file system)
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "indexer/ai_queue.hpp"
#include "indexer/events.hpp"
#include "indexer/export_log.hpp"
#include "indexer/focused_watcher.hpp"
#include "indexer/project_hints.hpp"
#include "indexer/signal_index.hpp"
#include "library.hpp"
#include "platform/notifier.hpp"
#include "sample_project.hpp"
#include "shell/shell.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Waits for the next emission of one event; answers the milliseconds from `start`.
class EventClock {
 public:
  EventClock(shell::Shell& shell, const char* name) {
    (void)shell.events().listen(name, [this](const Json&) {
      std::lock_guard lock(mutex_);
      ++count_;
      cv_.notify_all();
    });
  }
  double wait_after(Clock::time_point start, int seen_before) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ > seen_before; })) return -1;
    return ms_since(start);
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  // Guards count_.
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

std::string record(int i) {
  return fmt::format(R"({{"Name": "A{0}", "Path": "/Game/A{0}", "AssetType": "StaticMesh", "tags": null}})", i);
}

fs::path make_project(const fs::path& folder, const std::string& name, int records) {
  fs::create_directories(folder / "OrlixLinkData");
  std::ofstream(folder / (name + ".uproject")) << sample::kUprojectText;
  for (int i = 0; i < records; ++i) std::ofstream(folder / "OrlixLinkData" / fmt::format("a{}.json", i)) << record(i);
  return folder / (name + ".uproject");
}

void latencies(test::FreshLibrary& library) {
  shell::Shell shell;
  shell.manage(library.open_pool());
  shell.manage(std::make_shared<indexer::AiState>());
  const fs::path uproject = make_project(library.root() / "Projects" / "Game", "Game", 200);
  (void)shell.events().listen(indexer::kExportBatchDetected.name,
                              [&shell](const Json& p) { indexer::on_export_batch_detected(shell, p); });
  EventClock updated(shell, indexer::kAssetsUpdated.name);
  EventClock changed(shell, indexer::kOrlixDataChanged.name);

  const fs::path log = library.root() / "events" / "export_log.jsonl";
  fs::create_directories(log.parent_path());
  std::ofstream(log).flush();
  auto watcher = indexer::start_export_log_watcher({log, 0}, shell);
  if (!watcher) {
    std::printf("export-log watcher: %s\n", watcher.error().c_str());
    return;
  }
  std::vector<double> export_ms;
  for (int round = 0; round < 5; ++round) {
    std::ofstream(uproject.parent_path() / "OrlixLinkData" / fmt::format("late{}.json", round)) << record(1000 + round);
    const int before = updated.count();
    const auto start = Clock::now();
    std::ofstream(log, std::ios::app) << fmt::format(R"({{"op":"export_batch","project_path":"{}","timestamp":1}})",
                                                     uproject.string())
                                      << "\n";
    export_ms.push_back(updated.wait_after(start, before));
  }
  (*watcher)->stop();

  auto focused = indexer::FocusedWatcher::create(shell);
  (void)indexer::start_focused_watcher(focused, uproject.string());
  std::vector<double> focus_ms;
  for (int round = 0; round < 5; ++round) {
    const int before = changed.count();
    const auto start = Clock::now();
    std::ofstream(uproject.parent_path() / "OrlixLinkData" / fmt::format("focus{}.json", round))
        << record(2000 + round);
    focus_ms.push_back(changed.wait_after(start, before));
  }
  indexer::stop_focused_watcher(focused);

  std::printf("export-log line -> assets-updated (200 stored assets, ms):");
  for (double v : export_ms) std::printf(" %.1f", v);
  std::printf("\nfile change -> orlix-data-changed (500 ms quiet time included, ms):");
  for (double v : focus_ms) std::printf(" %.1f", v);
  std::printf("\n");
}

void watch_setup(const fs::path& base, int folders) {
  test::TempDir dir(base, "orlix-bench-watch-");
  const fs::path root = dir.path() / "OrlixLinkData";
  const int fan = 100;
  for (int i = 0; i < folders; ++i)
    fs::create_directories(root / fmt::format("d{}", i / fan) / fmt::format("s{}", i % fan));

  const auto bare_start = Clock::now();
  const int fd = ::inotify_init1(IN_CLOEXEC);
  std::size_t bare_count = 0;
  bool bare_full = false;
  if (::inotify_add_watch(fd, root.c_str(), IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVE) >= 0)
    ++bare_count;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    if (!it->is_directory()) continue;
    if (::inotify_add_watch(fd, it->path().c_str(), IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVE) < 0) {
      bare_full = true;
      break;
    }
    ++bare_count;
  }
  const double bare_ms = ms_since(bare_start);
  ::close(fd);

  const auto start = Clock::now();
  auto notifier = platform::Notifier::create([](platform::Notification) {});
  auto watched = notifier ? (*notifier)->watch(root, orlix::platform::WatchDepth::Recursive)
                          : std::expected<void, std::string>(std::unexpected(notifier.error()));
  const double ms = ms_since(start);
  const std::size_t count = notifier ? (*notifier)->watch_count() : 0;
  std::printf(
      "recursive watch of %d folders: %.1f ms, %zu watches%s; bare walk %.1f ms, %zu watches%s; ratio %.2f (goal <= 1.5)\n",
      folders + folders / fan + 1, ms, count, watched ? "" : (" (" + watched.error() + ")").c_str(), bare_ms,
      bare_count, bare_full ? " (watch limit reached)" : "", ms / bare_ms);
}

void hint_merge(test::FreshLibrary& library, int projects) {
  std::vector<indexer::ScannedProject> found;
  for (int i = 0; i < projects; ++i)
    found.push_back(indexer::describe_project(
        make_project(library.root() / "Hints" / fmt::format("P{}", i), fmt::format("P{}", i), 1)));
  auto pool = library.open_pool();
  std::atomic<bool> done{false};
  double longest_wait = 0;
  int writes = 0;
  std::thread writer([&] {
    auto lease = pool->get();
    if (!lease) return;
    while (!done.load()) {
      const auto start = Clock::now();
      auto tx = db::Transaction::begin(**lease, db::Transaction::Kind::Immediate);
      const double waited = ms_since(start);
      if (tx) {
        (void)(*lease)->exec("UPDATE projects SET last_seen_at = last_seen_at WHERE id = -1");
        (void)tx->commit();
        ++writes;
      }
      longest_wait = std::max(longest_wait, waited);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = Clock::now();
  std::fflush(stdout);
  auto merged = indexer::merge_project_hints(*pool, found);
  const double ms = ms_since(start);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  done = true;
  writer.join();
  std::printf("hint merge of %d new projects: %.1f ms (%s); concurrent writer: %d writes, longest wait %.1f ms\n",
              projects, ms, merged ? "ok" : merged.error().c_str(), writes, longest_wait);
}

}  // namespace

int main(int argc, char** argv) {
  const int folders = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int projects = argc > 2 ? std::atoi(argv[2]) : 300;
  {
    test::FreshLibrary library(test::bench_scratch_base(), "orlix-bench-");
    latencies(library);
  }
  watch_setup(test::bench_scratch_base(), folders);
  {
    test::FreshLibrary library(test::bench_scratch_base(), "orlix-bench-");
    hint_merge(library, projects);
  }
  return 0;
}
