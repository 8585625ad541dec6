/*
 * Keeps named locks with an expiry as rows of project_locks, so that users of one library can take
 * turns. Taking a lock clears the rows past their expiry, tries a plain insert, and on a clash
 * reads the stored expiry to choose between giving way and replacing the row. The start time in
 * HeldLock, together with the process id, identifies one holding: renewing or releasing through it
 * matches no row with another start time or process id. Times come from the clock passed in, and
 * the expiry is compared with it at each attempt.
 */
#include "db/project_locks.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "db/changes.hpp"
#include "db/failed.hpp"
#include "db/transaction.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace {

// An expiry at this value is never below a clock reading, so the expiry sweep leaves such a row in
// place.
constexpr std::int64_t kMaxTime = std::numeric_limits<std::int64_t>::max();

// Stored in locked_by and compared again on renewal and release, so all three must use the same
// decimal text.
std::string this_process() { return std::to_string(static_cast<std::uint32_t>(::getpid())); }

// A clock before the epoch reads as the epoch.
std::int64_t read_now(const LockClock& clock) { return std::max<std::int64_t>(0, clock()); }

// now + ttl, held at the largest stored time instead of wrapping into the past.
std::int64_t expiry(std::int64_t now, std::uint64_t ttl_seconds) {
  // Cannot overflow, since read_now never answers below 0.
  const auto room = static_cast<std::uint64_t>(kMaxTime - now);
  // With now 1000, a ttl of 60 gives 1060, while the largest 64-bit ttl gives kMaxTime. The cast
  // is reached only when the ttl is below room, so it fits the signed type.
  return ttl_seconds >= room ? kMaxTime : now + static_cast<std::int64_t>(ttl_seconds);
}

std::expected<std::int64_t, std::string> delete_expired(Connection& conn, std::int64_t now) {
  // Strictly below: at now 1000 a row expiring at 999 goes and one expiring at 1000 stays, which
  // take_project_lock then replaces itself.
  auto st = conn.prepare("DELETE FROM project_locks WHERE expires_at < ?");
  if (!st) return std::unexpected(st.error());
  if (auto r = st->bind(1, now).run(); !r) return std::unexpected(r.error());
  return conn.changes();
}

// Inserts (or replaces) the key's row for this process; answers the rows written.
std::expected<std::int64_t, std::string> write_lock(Connection& conn, std::string_view verb, std::string_view key,
                                                    std::int64_t now, std::int64_t expires) {
  // The verb is pasted into the text because SQL keywords cannot be bound; it must stay a fixed
  // literal, as both calls pass. The key and the values are bound.
  auto st = conn.prepare(
      fmt::format("{} INTO project_locks (lock_key, locked_at, locked_by, expires_at) VALUES (?, ?, ?, ?)", verb));
  if (!st) return std::unexpected(st.error());
  st->bind(1, key).bind(2, now).bind(3, this_process()).bind(4, expires);
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  return conn.changes();
}

// The key's expiry, none when the key has no row.
std::expected<std::optional<std::int64_t>, std::string> read_expiry(Connection& conn, std::string_view key) {
  auto st = conn.prepare("SELECT expires_at FROM project_locks WHERE lock_key = ?");
  if (!st) return std::unexpected(st.error());
  auto row = st->bind(1, key).step();
  if (!row) return std::unexpected(row.error());
  // A missing row is a success holding an empty optional, so callers can tell it from a failed
  // read.
  if (!*row) return std::optional<std::int64_t>{};
  return st->column_int64(0);
}

}  // namespace

std::expected<bool, std::string> acquire_project_lock(Connection& conn, std::string_view key, std::uint64_t ttl_seconds,
                                                      const LockClock& clock) {
  auto held = take_project_lock(conn, key, ttl_seconds, clock);
  if (!held) return std::unexpected(held.error());
  // The HeldLock is dropped here, so a caller of this form has no start time to renew with and
  // releases by key alone.
  return held->has_value();
}

std::expected<std::optional<HeldLock>, std::string> take_project_lock(Connection& conn, std::string_view key,
                                                                      std::uint64_t ttl_seconds,
                                                                      const LockClock& clock) {
  const std::int64_t now = read_now(clock);
  const std::int64_t expires = expiry(now, ttl_seconds);
  // A lock's row lives only while a pass runs: bookkeeping, no reason for a copy.
  const Bookkeeping lock_row;

  // One immediate transaction: no other contender can slip in between the look at the
  // key's row and its take-over.
  auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
  if (!tx) return failed("Failed to acquire lock", tx.error());

  if (auto r = delete_expired(conn, now); !r) return failed("Failed to cleanup expired locks", r.error());

  auto inserted = write_lock(conn, "INSERT OR IGNORE", key, now, expires);
  if (!inserted) return failed("Failed to acquire lock", inserted.error());
  // OR IGNORE writes nothing when the key already has a row, so a count of 0 means a clash and not
  // an error.
  if (*inserted > 0) {
    if (auto r = tx->commit(); !r) return failed("Failed to acquire lock", r.error());
    log::out("[ProjectLock] 🔒 Acquired lock for: {}", key);
    return HeldLock{std::string(key), now};
  }

  // The key has a row. A read that fails is an error, never a reason to take the row.
  auto current = read_expiry(conn, key);
  if (!current) return failed("Failed to acquire lock", current.error());
  // Held only while the expiry lies beyond now: at now 1000, a row expiring at 1001 keeps the lock
  // and one expiring at 1000 loses it.
  if (*current && **current > now) {
    // Commits although no lock was obtained, so that the removal of the expired rows above is
    // kept.
    if (auto r = tx->commit(); !r) return failed("Failed to acquire lock", r.error());
    log::out("[ProjectLock] ⏳ Lock exists and valid for: {} (expires in {}s)", key, **current - now);
    return std::optional<HeldLock>{};
  }

  // Expiring this very second (older rows went above).
  if (auto r = write_lock(conn, "INSERT OR REPLACE", key, now, expires); !r) {
    return failed("Failed to replace expired lock", r.error());
  }
  if (auto r = tx->commit(); !r) return failed("Failed to replace expired lock", r.error());
  log::out("[ProjectLock] 🔒 Replaced expired lock for: {}", key);
  // Carries the same now that was written as locked_at; a fresh clock reading here could differ
  // and the holder could then no longer renew or release its row.
  return HeldLock{std::string(key), now};
}

// Moves only the expiry and leaves locked_at as it was, so the same HeldLock serves for later
// renewals and the release. The new expiry counts from the present, not from the old one. The old
// expiry is not checked: a lapsed row that nobody has removed or replaced is revived.
std::expected<bool, std::string> renew_project_lock(Connection& conn, const HeldLock& lock, std::uint64_t ttl_seconds,
                                                    const LockClock& clock) {
  const Bookkeeping lock_row;
  auto st = conn.prepare(
      "UPDATE project_locks SET expires_at = ? WHERE lock_key = ? AND locked_at = ? AND locked_by = ?");
  if (!st) return failed("Failed to renew lock", st.error());
  st->bind(1, expiry(read_now(clock), ttl_seconds)).bind(2, lock.key).bind(3, lock.locked_at).bind(4, this_process());
  if (auto r = st->run(); !r) return failed("Failed to renew lock", r.error());
  // False means that the row is gone or belongs to another holding, so the caller no longer has
  // the lock.
  return conn.changes() > 0;
}

std::expected<void, std::string> release_project_lock(Connection& conn, const HeldLock& lock) {
  const Bookkeeping lock_row;
  auto st = conn.prepare("DELETE FROM project_locks WHERE lock_key = ? AND locked_at = ? AND locked_by = ?");
  if (!st) return failed("Failed to release lock", st.error());
  if (auto r = st->bind(1, lock.key).bind(2, lock.locked_at).bind(3, this_process()).run(); !r)
    return failed("Failed to release lock", r.error());
  // No matching row is still a success: the lock had already lapsed and been swept or taken over,
  // and only a real removal is logged.
  if (conn.changes() > 0) log::out("[ProjectLock] 🔓 Released lock for: {}", lock.key);
  return {};
}

// Matches by key alone, so it removes the row whoever holds it, including another process.
std::expected<void, std::string> release_project_lock(Connection& conn, std::string_view key) {
  const Bookkeeping lock_row;
  auto st = conn.prepare("DELETE FROM project_locks WHERE lock_key = ?");
  if (!st) return failed("Failed to release lock", st.error());
  if (auto r = st->bind(1, key).run(); !r) return failed("Failed to release lock", r.error());
  log::out("[ProjectLock] 🔓 Released lock for: {}", key);
  return {};
}

std::expected<std::uint64_t, std::string> cleanup_expired_locks(Connection& conn, const LockClock& clock) {
  // Named so that it lives until the function returns and covers the delete; an unnamed temporary
  // would end on this line.
  const Bookkeeping lock_rows;
  auto removed = delete_expired(conn, read_now(clock));
  if (!removed) return failed("Failed to cleanup locks", removed.error());
  if (*removed > 0) log::out("[ProjectLock] 🧹 Cleaned up {} expired locks", *removed);
  return static_cast<std::uint64_t>(*removed);
}

}  // namespace orlix::db
