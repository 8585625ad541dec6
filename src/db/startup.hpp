#pragma once
// The database steps of start-up: take the library's lock, resolve and check the library file,
// initialise it, open the pool, and start the background upkeep of the session; and the
// session's stop, which leaves the clean-stop record for the next start.
#include <atomic>
#include <chrono>
#include <expected>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "db/file.hpp"
#include "db/janitor.hpp"
#include "db/library_lock.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"

namespace orlix::db {

// One session of the library, from the start's check to the stop's record. It holds the
// library's lock, and the upkeep thread that runs once after start-up: the start-up clean-up
// (the janitor and the expired project locks), then the full check of a pending backup at the
// lowest priority.
class LibrarySession {
 public:
  LibrarySession(LibraryLock lock, LibraryAtStart at_start) : lock_(std::move(lock)), at_start_(at_start) {}
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;

  // Starts the upkeep thread with a share of the pool; a thread that cannot be started ends the
  // process like any fatal start-up failure.
  void start_upkeep(std::shared_ptr<DbPool> pool, std::chrono::milliseconds delay = kStartupCleanupDelay);
  // The clean-up over what changed since its last whole run, when the start's record vouches
  // for everything between; over the whole library otherwise.
  JanitorScope cleanup_scope() const;

  // Ends the upkeep between two of its steps (a running statement is interrupted) and waits for
  // its thread; what it did not finish runs again at the next start. Called twice, it does nothing.
  void stop_upkeep();
  // Waits for the upkeep to end by itself (a test's or a benchmark's settled session).
  void finish_upkeep();

  // The stop's backup and record (see back_up_at_stop), after the upkeep has stopped. Callers
  // stop every other writer of the library first.
  std::expected<void, std::string> back_up_at_stop();

  const LibraryAtStart& at_start() const { return at_start_; }
  // How long the start-up clean-up's janitor took, once it has finished (not when stopped).
  std::optional<std::chrono::nanoseconds> cleanup_time() const {
    const auto ns = cleanup_ns_.load();
    if (ns < 0) return std::nullopt;
    return std::chrono::nanoseconds(ns);
  }

 private:
  LibraryLock lock_;
  LibraryAtStart at_start_;
  std::atomic<bool> cancel_{false};
  Interruption interruption_;
  std::atomic<bool> whole_cleanup_done_{false};
  std::atomic<std::int64_t> cleanup_ns_{-1};
  std::thread upkeep_;
};

struct StartOptions {
  std::chrono::milliseconds lock_wait = kLibraryLockWait;
  std::chrono::milliseconds cleanup_delay = kStartupCleanupDelay;
};

struct StartedLibrary {
  std::shared_ptr<DbPool> pool;
  std::shared_ptr<LibrarySession> session;
};

// Runs the database steps of start-up in order and answers the pool and the session, whose
// upkeep has started. A fatal failure (another process keeps the library past `lock_wait`
// among them) prints its text and cause on standard error and ends the process with exit code 101.
StartedLibrary start_database(const MigrationServices& services, const StartOptions& options = {});

}  // namespace orlix::db
