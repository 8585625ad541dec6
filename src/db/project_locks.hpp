#pragma once
// Expiring project locks: rows of `project_locks`, so that two indexing runs never work on one
// project at once, in one process or in two that share the library file. A holder that ends
// without releasing leaves a lock that lapses by itself.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "util/clock.hpp"

namespace orlix::db {

// The wall clock the locks read "now" from: whole seconds since the Unix epoch. Tests pass
// a fixed one.
using LockClock = std::function<std::int64_t()>;

// true: the caller holds the lock on `key` until it releases it or `ttl_seconds` have passed;
// false: a valid lock exists, whoever holds it (the lock is not re-entrant). Expired rows of
// every key are removed on the way. Runs in one immediate transaction, so `conn` must not be
// inside one.
std::expected<bool, std::string> acquire_project_lock(Connection& conn, std::string_view key, std::uint64_t ttl_seconds,
                                                      const LockClock& clock = orlix::clock::unix_seconds);

// Removes the key's row, whoever holds it.
std::expected<void, std::string> release_project_lock(Connection& conn, std::string_view key);

// One granted lock. `locked_by` (the process id) is shared by every pass of this process, so
// the row is told apart by its `locked_at` too: renewal keeps it, and a row that lapsed and was
// taken again carries the new taker's time (at least a lock's life later).
struct HeldLock {
  std::string key;
  std::int64_t locked_at = 0;
};

// As `acquire_project_lock`, answering the held lock, or none when a valid lock exists.
std::expected<std::optional<HeldLock>, std::string> take_project_lock(
    Connection& conn, std::string_view key, std::uint64_t ttl_seconds,
    const LockClock& clock = orlix::clock::unix_seconds);

// Moves the expiry of our own row to now + `ttl_seconds`. false: the row is gone or another
// holder's (it lapsed and was taken over), so the lock is lost.
std::expected<bool, std::string> renew_project_lock(Connection& conn, const HeldLock& lock, std::uint64_t ttl_seconds,
                                                    const LockClock& clock = orlix::clock::unix_seconds);

// Removes our own row only; another holder's row under the same key stays.
std::expected<void, std::string> release_project_lock(Connection& conn, const HeldLock& lock);

// Removes every expired row; answers how many.
std::expected<std::uint64_t, std::string> cleanup_expired_locks(Connection& conn,
                                                                const LockClock& clock = orlix::clock::unix_seconds);

}  // namespace orlix::db
