#include "db/wal.hpp"

#include <sqlite3.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "db/sql.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace {

constexpr std::array<std::string_view, 4> kModes{{"PASSIVE", "FULL", "RESTART", "TRUNCATE"}};

// A failed read falls back to 4096, so the byte figure may be off but the checkpoint's result is
// still returned.
std::int64_t page_size_or_default(Connection& conn) {
  auto size = conn.query_int64("PRAGMA page_size");
  return size ? *size : 4096;
}

double megabytes(std::int64_t bytes) { return static_cast<double>(bytes) / 1024.0 / 1024.0; }

struct CheckpointRow {
  std::int64_t blocked, wal_frames, checkpointed_frames;
};

// The mode becomes part of the SQL text, so callers pass a literal or an entry of `kModes`, not
// the text they were given.
std::expected<CheckpointRow, std::string> run_checkpoint(Connection& conn, std::string_view mode) {
  Statement st = ORLIX_TRY(sql::first_row(conn, fmt::format("PRAGMA wal_checkpoint({})", mode)));
  return CheckpointRow{st.column_int64(0), st.column_int64(1), st.column_int64(2)};
}

// Modes are matched without regard to case by the full Unicode upper-case mapping; nothing
// is trimmed.
std::string to_upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::expected<WalFigures, std::string> query_wal_status(Connection& conn) {
  auto row = run_checkpoint(conn, "PASSIVE");
  if (!row) return std::unexpected("Failed to get WAL status: " + row.error());
  // With 1000 frames of 4096 bytes the size is 4096000 bytes, about 3.91 MB.
  return WalFigures{row->wal_frames, row->checkpointed_frames, row->wal_frames * page_size_or_default(conn)};
}

std::expected<WalFigures, std::string> wal_checkpoint(Connection& conn, std::string_view mode) {
  const std::string upper = to_upper(mode);
  const auto* known = std::find(kModes.begin(), kModes.end(), upper);
  if (known == kModes.end()) {
    return std::unexpected(
        fmt::format("Invalid checkpoint mode: {}. Valid: [\"PASSIVE\", \"FULL\", \"RESTART\", \"TRUNCATE\"]", mode));
  }
  // Only one of the four names ever reaches the statement text.
  auto row = run_checkpoint(conn, *known);
  if (!row) return std::unexpected("Checkpoint failed: " + row.error());
  // Being blocked is logged, not returned as an error; the caller can tell from fewer checkpointed
  // frames than log frames.
  if (row->blocked != 0) log::out("[DB WAL] ⚠️ Checkpoint was blocked by active readers/writers");
  const WalFigures figures{row->wal_frames, row->checkpointed_frames, row->wal_frames * page_size_or_default(conn)};
  log::out("[DB WAL] ✅ Checkpoint ({}): {} frames, ~{:.2f} MB", *known, figures.wal_frames,
           megabytes(figures.wal_size_bytes));
  return figures;
}

std::expected<WalFigures, std::string> wal_checkpoint_without_waiting(Connection& conn, std::string_view mode) {
  const int wait_ms = conn.busy_timeout_ms();
  conn.busy_timeout(0);
  // The result is held until the wait is restored, so a failed checkpoint restores it too.
  auto figures = wal_checkpoint(conn, mode);
  conn.busy_timeout(wait_ms);
  return figures;
}

std::expected<bool, std::string> checkpoint_if_needed(Connection& conn, double threshold_mb) {
  auto status = query_wal_status(conn);
  if (!status) return std::unexpected(status.error());
  const double size = megabytes(status->wal_size_bytes);
  // A size equal to the threshold does not count as exceeding it.
  if (!(size > threshold_mb)) return false;
  log::out("[DB WAL] 📊 WAL size {:.2f} MB exceeds threshold {:.2f} MB, running checkpoint", size, threshold_mb);
  if (auto r = wal_checkpoint(conn, "PASSIVE"); !r) return std::unexpected(r.error());
  return true;
}

LogWatch::LogWatch(Connection& conn) : conn_(conn) {
  // Read before the hook is set: automatic checkpoints are a WAL hook themselves, and a connection
  // has only one.
  if (auto n = conn.query_int64("PRAGMA wal_autocheckpoint")) saved_autocheckpoint_ = static_cast<int>(*n);
  page_size_ = page_size_or_default(conn);
  sqlite3_wal_hook(conn.raw(), &LogWatch::on_commit, this);
}

LogWatch::~LogWatch() {
  // Either branch replaces the hook that points at this object, which would otherwise be called
  // after its end. The connection must therefore outlive the watch.
  if (saved_autocheckpoint_ > 0)
    sqlite3_wal_autocheckpoint(conn_.raw(), saved_autocheckpoint_);
  else
    sqlite3_wal_hook(conn_.raw(), nullptr, nullptr);
}

// `frames` is the whole log's count after the commit, so it replaces the old value instead of
// being added.
int LogWatch::on_commit(void* self, sqlite3*, const char*, int frames) {
  static_cast<LogWatch*>(self)->frames_ = frames;
  return SQLITE_OK;
}

double LogWatch::size_mb() const { return megabytes(static_cast<std::int64_t>(frames_) * page_size_); }

double wal_size_mb(const WalFigures& figures) { return megabytes(figures.wal_size_bytes); }

}  // namespace orlix::db
