/*
 * Passes a stop's progress sentences to one sink, and a request to hurry to one hook. Each is
 * called under its own mutex, so neither may replace itself from within its call.
 */
#include "db/stop_progress.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

namespace orlix::db {

namespace {

// Guards g_sink; its calls are made one at a time under it.
std::mutex g_mutex;
StopSink g_sink;
std::atomic<int> g_share{-1};
std::atomic<bool> g_hurried{false};
std::atomic<bool> g_has_sink{false};
// Guards g_on_hurry.
std::mutex g_hurry_mutex;
std::function<void()> g_on_hurry;

}  // namespace

void set_stop_sink(StopSink sink) {
  std::lock_guard lock(g_mutex);
  g_has_sink = static_cast<bool>(sink);
  g_sink = std::move(sink);
  // No real share is -1, so a new sink is told the first one, even 0%.
  g_share = -1;
}

void tell_stop(const std::string& text) {
  std::lock_guard lock(g_mutex);
  if (g_sink) g_sink(text);
}

void note_copy_written(std::uint64_t done, std::uint64_t total) {
  if (!g_has_sink.load() || total == 0) return;
  // 1500 of 4000 bytes gives 37, rounded down.
  const int share = static_cast<int>(done >= total ? 100 : done * 100 / total);
  if (g_share.exchange(share) == share) return;
  tell_stop(fmt::format("Orlix View is saving its copy: {}%", share));
}

void hurry_stop() {
  // Set before the hook runs; a hook installed later is not called for this request and must be
  // paired with stop_hurried().
  g_hurried = true;
  std::lock_guard lock(g_hurry_mutex);
  if (g_on_hurry) g_on_hurry();
}

void set_hurry_hook(std::function<void()> on_hurry) {
  std::lock_guard lock(g_hurry_mutex);
  g_on_hurry = std::move(on_hurry);
}
bool stop_hurried() { return g_hurried.load(); }

void reset_stop_progress_for_tests() {
  set_stop_sink({});
  set_hurry_hook({});
  g_hurried = false;
}

}  // namespace orlix::db
