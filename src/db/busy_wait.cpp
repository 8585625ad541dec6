#include "db/busy_wait.hpp"

#include <atomic>
#include <thread>

namespace orlix::db {

namespace {
std::atomic<int> g_waiting{0};
}  // namespace

WaitingWriter::WaitingWriter() { g_waiting.fetch_add(1, std::memory_order_relaxed); }
WaitingWriter::~WaitingWriter() { g_waiting.fetch_sub(1, std::memory_order_relaxed); }

bool writers_waiting() { return g_waiting.load(std::memory_order_relaxed) > 0; }

void let_waiting_writers_in(std::chrono::milliseconds at_most) {
  const auto until = std::chrono::steady_clock::now() + at_most;
  while (writers_waiting() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace orlix::db
