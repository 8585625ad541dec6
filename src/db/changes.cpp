/*
 * Keeps commit counts per library file for the whole process, keyed by device and inode under one
 * mutex; the committing thread's guard depth picks which of the two counters goes up.
 */
#include "db/changes.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace orlix::db {

namespace {

// A depth and not a flag, so the end of an inner guard leaves the outer one in force.
thread_local int t_bookkeeping = 0;

// Guards g_committed.
std::mutex g_changes_mutex;
std::map<std::pair<std::uint64_t, std::uint64_t>, CommittedWrites> g_committed;

}  // namespace

Bookkeeping::Bookkeeping() { ++t_bookkeeping; }
Bookkeeping::~Bookkeeping() { --t_bookkeeping; }

bool in_bookkeeping() { return t_bookkeeping > 0; }

void note_commit(std::uint64_t device, std::uint64_t inode) {
  std::lock_guard lock(g_changes_mutex);
  CommittedWrites& w = g_committed[{device, inode}];
  ++(in_bookkeeping() ? w.bookkeeping : w.changes);
}

CommittedWrites committed_to(std::uint64_t device, std::uint64_t inode) {
  std::lock_guard lock(g_changes_mutex);
  const auto found = g_committed.find({device, inode});
  return found == g_committed.end() ? CommittedWrites{} : found->second;
}

}  // namespace orlix::db
