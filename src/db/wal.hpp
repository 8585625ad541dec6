#pragma once
// Write-ahead-log upkeep: measuring the log, checkpoints in SQLite's four modes, and a
// passive checkpoint once the log outgrows a size in megabytes. Long indexing runs call the
// last one so that the log does not grow without bound.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "db/connection.hpp"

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

// true when the log was larger than `threshold_mb` and a passive checkpoint ran.
std::expected<bool, std::string> checkpoint_if_needed(Connection& conn, double threshold_mb);

// The same without measuring through a checkpoint: the log file's size on disk decides, so a
// writer may ask after every batch for the price of one stat.
std::expected<bool, std::string> checkpoint_if_log_exceeds(Connection& conn, double threshold_mb);

// The log's size in megabytes (bytes divided by 1024 twice).
double wal_size_mb(const WalFigures& figures);

}  // namespace orlix::db
