#pragma once
// Writers of this process waiting for the library's write lock. A long change commits in short
// transactions; between two of them it lets a writer that is waiting take the lock first, so
// that SQLite's busy wait (which tries again less and less often, at last every 100 ms) does
// not miss every gap and keep the writer out for the whole change.
#include <chrono>

namespace orlix::db {

// Counts a writer as waiting while it lives: around a BEGIN IMMEDIATE.
class WaitingWriter {
 public:
  WaitingWriter();
  ~WaitingWriter();
  WaitingWriter(const WaitingWriter&) = delete;
  WaitingWriter& operator=(const WaitingWriter&) = delete;
};

// Whether a writer of this process is waiting for the write lock now.
bool writers_waiting();

// Between two transactions of a long change: waits while a writer waits for the lock (it takes
// it within SQLite's next try), at most `at_most`.
void let_waiting_writers_in(std::chrono::milliseconds at_most = std::chrono::milliseconds(250));

}  // namespace orlix::db
