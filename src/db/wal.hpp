#pragma once
// Write-ahead-log upkeep: measuring the log, checkpoints in SQLite's four modes, and a
// passive checkpoint once the log outgrows a size in megabytes. Long indexing runs call the
// last one so that the log does not grow without bound.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "db/connection.hpp"

struct sqlite3;

namespace orlix::db {

struct WalFigures {
  std::int64_t wal_frames = 0;
  std::int64_t checkpointed_frames = 0;
  // Page data only, without the log's headers: an estimate.
  std::int64_t wal_size_bytes = 0;
  bool operator==(const WalFigures&) const = default;
};

// Measures the log. Reading the figures runs a passive checkpoint every time.
std::expected<WalFigures, std::string> query_wal_status(Connection& conn);

// Runs a checkpoint in `mode` (PASSIVE, FULL, RESTART or TRUNCATE, in any letter case);
// any other mode is refused before a statement runs.
std::expected<WalFigures, std::string> wal_checkpoint(Connection& conn, std::string_view mode);

// The same checkpoint without the connection's wait for locks: a RESTART or TRUNCATE that waits
// for a reader of older pages holds every new writer out while it waits (for as long as the
// connection's busy wait). This one copies what it can and answers at once; a reader that kept it
// short is reported as `wal_checkpoint` reports it. The connection's wait is the same after.
std::expected<WalFigures, std::string> wal_checkpoint_without_waiting(Connection& conn, std::string_view mode);

// true when the log was larger than `threshold_mb` and a passive checkpoint ran.
std::expected<bool, std::string> checkpoint_if_needed(Connection& conn, double threshold_mb);

// While it lives, its connection makes no automatic checkpoints, and the size of the log after
// the connection's last commit is known without a checkpoint to measure it: for a long writer
// that checkpoints by itself between its transactions. The automatic checkpoints the connection
// had come back when it goes.
class LogWatch {
 public:
  explicit LogWatch(Connection& conn);
  ~LogWatch();
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  // The log's page data after the last commit on this connection, in megabytes; 0 before one.
  double size_mb() const;

 private:
  static int on_commit(void* self, sqlite3* db, const char* name, int frames);
  Connection& conn_;
  int saved_autocheckpoint_ = 0;
  std::int64_t page_size_ = 4096;
  int frames_ = 0;
};

// The log's size in megabytes (bytes divided by 1024 twice).
double wal_size_mb(const WalFigures& figures);

}  // namespace orlix::db
