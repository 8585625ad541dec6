#pragma once
// Writers of this process waiting for the library's write lock. A long change commits in short
// transactions; between two of them it lets a writer that is waiting take the lock first, so
// that the writer does not miss every gap and stay out for the whole change.
//
// Every connection waits for a lock in `wait_for_lock` (set by `Connection::busy_timeout`),
// which tries again every millisecond or few and counts the writer as waiting on each try:
// a write that takes the lock in the middle of a statement (an autocommit statement, a
// deferred transaction's first write) is counted as well as an IMMEDIATE begin.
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

// One try of a connection's busy wait: the writer counts as waiting for the next few
// milliseconds.
void note_waiting_writer();

// Whether a writer of this process is waiting for the write lock now.
bool writers_waiting();

// Between two transactions of a long change: waits while a writer waits for the lock (it takes
// it within SQLite's next try), at most `at_most`.
void let_waiting_writers_in(std::chrono::milliseconds at_most = std::chrono::milliseconds(250));

}  // namespace orlix::db
