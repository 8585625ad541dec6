#include "db/busy_wait.hpp"

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "db/connection.hpp"
#include "db/connection_state.hpp"

namespace orlix::db {

namespace {

using Clock = std::chrono::steady_clock;

// The last try of any connection to take a lock, and whose: enough to tell that someone is
// waiting now, since a waiting connection tries again within kPoll.
std::atomic<Clock::rep> g_last_try{0};
std::atomic<const sqlite3*> g_last_waiter{nullptr};

constexpr auto kPoll = std::chrono::milliseconds(4);
// Seen waiting: tried within two polls.
constexpr auto kRecent = std::chrono::milliseconds(10);

int poll_for_lock(void* context, int tries) {
  auto* state = static_cast<detail::ConnectionState*>(context);
  const auto now = Clock::now();
  if (tries == 0) state->busy_since = now;
  g_last_try.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  g_last_waiter.store(state->db, std::memory_order_relaxed);
  if (now - state->busy_since >= state->busy_deadline) return 0;
  std::this_thread::sleep_for(tries < 4 ? std::chrono::milliseconds(1) : kPoll);
  return 1;
}

}  // namespace

void install_busy_wait(detail::ConnectionState& state, std::chrono::milliseconds deadline) {
  state.busy_deadline = deadline;
  if (deadline.count() > 0)
    sqlite3_busy_handler(state.db, &poll_for_lock, &state);
  else
    sqlite3_busy_handler(state.db, nullptr, nullptr);
}

bool writer_waiting_besides(const Connection& self) {
  const Clock::time_point last{Clock::duration(g_last_try.load(std::memory_order_relaxed))};
  return Clock::now() - last < kRecent && g_last_waiter.load(std::memory_order_relaxed) != self.raw();
}

void let_waiting_writers_in(const Connection& self, std::chrono::milliseconds at_most) {
  const auto until = Clock::now() + at_most;
  while (writer_waiting_besides(self) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace orlix::db
