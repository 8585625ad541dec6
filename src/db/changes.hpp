#pragma once
// What this process committed to a library file, as its copies see it. A write that only records
// what the program saw (when a project was last found, whether its folder could be reached, which
// drive it was on) is bookkeeping: it goes into the library, but it is no reason for the stop to
// copy the library, and the next copy carries it (lost in a crash, it costs nothing: the next look
// writes it again). Every other commit is a change. The commit hook of each connection to a file
// counts them (connection.cpp), on the committing thread, so a writer marks its bookkeeping with a
// `Bookkeeping` guard around the statements that write it.
#include <cstdint>

namespace orlix::db {

// While one lives on a thread, that thread's commits count as bookkeeping.
class Bookkeeping {
 public:
  Bookkeeping();
  ~Bookkeeping();
  Bookkeeping(const Bookkeeping&) = delete;
  Bookkeeping& operator=(const Bookkeeping&) = delete;
};

// Whether the calling thread is inside a `Bookkeeping` guard.
bool in_bookkeeping();

// While one lives on a thread, that thread's statements only ensure what should be there (the
// library's tables and flags at its start): a commit of theirs that wrote no row is no change.
// Outside it such a commit counts as one, since SQLite does not tell every row (a table emptied
// whole).
class Ensuring {
 public:
  Ensuring();
  ~Ensuring();
  Ensuring(const Ensuring&) = delete;
  Ensuring& operator=(const Ensuring&) = delete;
};
bool in_ensuring();

// What this process committed to the library file at `device` and `inode`.
struct CommittedWrites {
  std::uint64_t changes = 0;      // commits that change what the library holds
  std::uint64_t bookkeeping = 0;  // commits of bookkeeping alone
};
// Called by the commit hook for each commit it lets through.
void note_commit(std::uint64_t device, std::uint64_t inode);
CommittedWrites committed_to(std::uint64_t device, std::uint64_t inode);

}  // namespace orlix::db
