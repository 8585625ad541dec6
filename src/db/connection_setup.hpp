#pragma once
// Set-up of the library's connections: the per-connection set-up of pooled connections, and the SQL functions
// `orx_hash` and `project_path_key`.
#include <cstdint>
#include <expected>
#include <string>

#include "db/connection.hpp"

struct sqlite3;

namespace orlix::db {

// SplitMix64's finaliser of a + b + 0x9E3779B97F4A7C15 in wrapping 64-bit arithmetic, read
// back as a signed integer. The asset listing's cursor computes the same value in C++.
constexpr std::int64_t orx_hash(std::int64_t a, std::int64_t b) {
  std::uint64_t z = static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z = z ^ (z >> 31);
  return static_cast<std::int64_t>(z);
}

// Registers `orx_hash(a, b)` (two integers, deterministic) on the connection.
std::expected<void, std::string> register_orx_hash(Connection& conn);

// Registers `project_path_key(path)` (one text, deterministic): the registry's project path key.
std::expected<void, std::string> register_project_path_key(Connection& conn);

// How long a pooled connection waits for a lock before it answers "database is locked".
inline constexpr int kPooledBusyWaitMs = 60000;

// No pooled connection maps the library file: measured at a million assets, a map of the whole
// file gave the first pages no clear gain and kept every page read resident (660 MB after pages
// at four places, against 75 MB without); a 256 MiB map, 214 MB.
inline constexpr std::int64_t kPooledMapBytes = 0;
// The log file is cut back to this size when it starts over after a fold: a long change lets
// it grow to about `kChangeFoldBytes`, which would otherwise stay on disk while the library is open.
inline constexpr std::int64_t kPooledLogKeptBytes = std::int64_t{64} << 20;
// Each pooled connection's own cache, in KiB.
inline constexpr std::int64_t kPooledCacheKiB = 16 << 10;
// The cache of a connection while it writes a change of many rows, in KiB: the pages a part of
// the change dirties stay in memory until its commit instead of being written out and read back.
// Measured at a million assets (450,000 moved to the trash and back): 256 MiB kept the process
// at 393 MB, 64 MiB at 189 MB for a move some tenths slower; the serving process stays within
// 300 MB with the smaller one.
inline constexpr std::int64_t kChangeCacheKiB = 64 << 10;

// What every pooled connection receives before its first use.
std::expected<void, std::string> init_pooled_connection(Connection& conn);

// The connection's cache raised to `kChangeCacheKiB` while this lives, then set back: the
// pages it kept beyond its usual size are let go.
class ChangeCache {
 public:
  explicit ChangeCache(Connection& conn);
  ~ChangeCache();
  ChangeCache(const ChangeCache&) = delete;
  ChangeCache& operator=(const ChangeCache&) = delete;

 private:
  Connection* conn_;
  std::int64_t saved_ = 0;
};

// While this lives, its connection keeps its temporary storage in files: every pooled
// connection keeps it in memory, where a sort, a list of ids or the journal of one statement of a
// longer transaction is held whole however large it grows (at a million assets the search
// index's rebuild held 110-140 MB of statement journals). In files each stays within the
// connection's cache and a journal within 64 KiB; the files are written only past that. Taken
// outside a transaction only (inside one it changes nothing). Changing where temporary storage
// lives drops every temporary table, index and trigger of the connection: a connection that holds
// any keeps its storage where it is, so nothing of its own goes with the change.
class TempOnDisk {
 public:
  explicit TempOnDisk(Connection& conn);
  ~TempOnDisk();
  TempOnDisk(const TempOnDisk&) = delete;
  TempOnDisk& operator=(const TempOnDisk&) = delete;

 private:
  Connection* conn_;
  std::int64_t saved_ = -1;
};

// The log's size past which the writer of a change cut into parts folds it back while the change
// runs. Each part writes again into the log most pages of the sort and search indexes its ids
// touch; folding after nearly every part (as a threshold of a few thousand pages does) copied
// them all back into the library file and flushed it each time, which cost more than the part.
inline constexpr std::int64_t kChangeFoldBytes = std::int64_t{1} << 30;

// While it lives, its connection folds the log back automatically only once the log has
// outgrown `kChangeFoldBytes`, and leaves the log file at its size when it starts over. When it
// goes, the connection's own threshold and kept size come back, and a log past that threshold
// is folded once, passively (no other writer waits for it); the next write that starts the log
// over cuts the file back to the kept size.
//
// `fold_above_bytes` lowers the threshold for a change that keeps its log within a bound: then
// `between_parts` folds a log that has grown past it whole, so that the next part writes the log
// from its start again. It never waits for anyone: a reader of older pages (a long read, a check
// of the tables) keeps the log from starting over, and while one does, `between_parts` answers
// false and the change waits before its next part, the library's other writers going on.
class ChangeFold {
 public:
  explicit ChangeFold(Connection& conn, std::int64_t fold_above_bytes = kChangeFoldBytes);
  ~ChangeFold();
  ChangeFold(const ChangeFold&) = delete;
  ChangeFold& operator=(const ChangeFold&) = delete;

  // Outside a transaction, between two parts of the change: whether the next part may be written
  // now (the log is under the threshold, or was folded whole).
  bool between_parts();

 private:
  static int on_commit(void* self, sqlite3* db, const char* name, int frames);
  Connection* conn_;
  int saved_ = 0;
  int fold_above_ = 0;
  int frames_ = 0;
  std::int64_t kept_log_ = -1;
};

}  // namespace orlix::db
