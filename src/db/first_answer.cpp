/*
 * Keeps one process-wide flag that threads set, clear or poll until a deadline.
 */
#include "db/first_answer.hpp"

#include <thread>

namespace orlix::db {

namespace {

std::atomic<bool> g_first_page_answered{false};

}  // namespace

void note_first_page_answered() { g_first_page_answered.store(true, std::memory_order_relaxed); }

void forget_first_page_answered() { g_first_page_answered.store(false, std::memory_order_relaxed); }

bool first_page_answered() { return g_first_page_answered.load(std::memory_order_relaxed); }

// True also when the deadline passed without an answer; `cancel` is read again after the loop, so
// it wins over a page answered meanwhile.
bool wait_for_first_page(std::chrono::steady_clock::time_point until, const std::atomic<bool>& cancel) {
  while (!cancel && !first_page_answered() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !cancel;
}

}  // namespace orlix::db
