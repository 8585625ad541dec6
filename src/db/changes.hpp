#pragma once
// What this process committed to a library file, as its copies see it. A write that only records
// what the program saw (when a project was last found, whether its folder could be reached, which
// drive it was on) is bookkeeping: it goes into the library, but it is no reason for the stop to
// copy the library, and the next copy carries it (lost in a crash, it costs nothing: the next look
// writes it again). Every other commit that wrote a row of the library is a change; one that wrote
// none (a clean-up that found nothing, a row ensured that is there) is neither. The commit hook of
// each connection to a file counts them (connection.cpp), on the committing thread, so a writer
// marks its bookkeeping with a `Bookkeeping` guard around the statements that write it. A table
// emptied whole by a statement of its own is known only at the connection's next commit.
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

// What this process committed to the library file at `device` and `inode`.
struct CommittedWrites {
  std::uint64_t changes = 0;      // commits that change what the library holds
  std::uint64_t bookkeeping = 0;  // commits of bookkeeping alone
  bool operator==(const CommittedWrites&) const = default;
};
// Called by the commit hook for each commit it lets through.
void note_commit(std::uint64_t device, std::uint64_t inode);
CommittedWrites committed_to(std::uint64_t device, std::uint64_t inode);

}  // namespace orlix::db
