#pragma once
// Project ids that could not be stamped into a `.uproject` because another program held the
// file. Such a write is queued in `pending_uuid_writes` (one entry per project) and retried
// later by the indexing and discovery commands, within limits of age and attempts. A second
// pass, self-healing, writes the stored id back into the `.uproject` of any project not seen
// for an hour whose file has lost it.
//
// Both passes run outside any transaction: every statement commits on its own, and neither
// pass ever fails.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orlix::db {
class Connection;
}

namespace orlix::registry {

// Entries older than this many days are dropped, counted from the latest queuing.
inline constexpr int kPendingUuidTtlDays = 7;
// Entries with this many attempts or more are dropped.
inline constexpr int kPendingUuidMaxAttempts = 10;
// Projects not seen for this many seconds are looked at by self-healing.
inline constexpr std::int64_t kSelfHealStaleSeconds = 3600;

struct PendingUuidWrite {
  std::int64_t project_id = 0;
  std::string uuid;
  std::string uproject_path;
  std::int32_t attempts = 0;
};

struct PendingUuidRetryStats {
  std::size_t success = 0;
  std::size_t failed = 0;  // not written in this pass, also entries removed for good
  std::size_t cleaned_ttl = 0;
  std::size_t cleaned_attempts = 0;
  std::size_t cleaned_orphaned = 0;
};

struct SelfHealStats {
  std::size_t checked = 0;
  std::size_t healed = 0;
  std::size_t errors = 0;
};

// Queues (or re-queues) the write of `uuid` into `uproject_path` for a project: the entry
// takes the new id, path and error, one attempt more than before and a fresh creation time.
// Runs on the caller's connection, inside the caller's transaction when there is one.
std::expected<void, std::string> add_pending_uuid_write(db::Connection& conn, std::int64_t project_id,
                                                        const std::string& uuid, const std::string& uproject_path,
                                                        const std::optional<std::string>& last_error);

std::expected<void, std::string> remove_pending_uuid_write(db::Connection& conn, std::int64_t project_id);

// Every entry, oldest first; unreadable rows are skipped.
std::expected<std::vector<PendingUuidWrite>, std::string> list_pending_uuid_writes(db::Connection& conn);

// The retry pass: purges expired, exhausted and orphaned entries, then tries each one again.
PendingUuidRetryStats process_pending_uuid_writes(db::Connection& conn);

// Writes the stored id back into the `.uproject` of stale projects whose file has none; a file
// holding another id is only reported.
SelfHealStats self_heal_project_uuids(db::Connection& conn);

}  // namespace orlix::registry
