/*
 * Lets a long change make room for other writers, using two process-wide atomics: a count held up
 * by each living guard, and the time of the last lock retry. Either can make writers_waiting true,
 * which the pause polls every millisecond until its time is up.
 */
#include "db/busy_wait.hpp"

#include <atomic>
#include <limits>
#include <thread>

namespace orlix::db {

namespace {
using Clock = std::chrono::steady_clock;
std::atomic<int> g_waiting{0};
// When a busy wait last tried, in the clock's ticks; a try is due at most every 5 ms.
std::atomic<Clock::rep> g_last_try{std::numeric_limits<Clock::rep>::min() / 2};
constexpr auto kTrySeenFor = std::chrono::milliseconds(20);
}  // namespace

WaitingWriter::WaitingWriter() { g_waiting.fetch_add(1, std::memory_order_relaxed); }
WaitingWriter::~WaitingWriter() { g_waiting.fetch_sub(1, std::memory_order_relaxed); }

void note_waiting_writer() { g_last_try.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

bool writers_waiting() {
  if (g_waiting.load(std::memory_order_relaxed) > 0) return true;
  // Before the first try the stored time is half the lowest value, so this subtraction gives a
  // huge age without overflowing.
  const Clock::duration since = Clock::now().time_since_epoch() -
                                Clock::duration(g_last_try.load(std::memory_order_relaxed));
  return since < kTrySeenFor;
}

void let_waiting_writers_in(std::chrono::milliseconds at_most) {
  const auto until = std::chrono::steady_clock::now() + at_most;
  while (writers_waiting() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace orlix::db
