#pragma once
// The set of trashed asset ids, kept in memory beside the library's flag column.
//
// The listing's sort indexes hold no trash flag, so that moving assets to the trash or back
// rewrites no entry of theirs. A walk tells the library view's entries from the trash's by the
// SQL function `orx_in_trash(id, stamp)`, registered on every connection: it answers from a set
// of the trashed ids read from the flag column (through its partial index), kept with the trash
// stamp it was read at, and read again once a statement passes another stamp. The stamp is read by
// the statement itself (`in_trash_sql`), so the set always matches the statement's snapshot: a
// change not yet committed by another connection is not in it, the connection's own uncommitted
// change is. Sets are shared between the connections that read the same stamp.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::db {

class TrashSet {
 public:
  // The ids, ascending.
  explicit TrashSet(std::vector<std::int64_t> ids);
  bool contains(std::int64_t id) const;
  std::size_t size() const { return size_; }

 private:
  // A bit per id up to the largest while that costs little beside the ids themselves; the ids
  // themselves, searched, when they are few and far apart.
  std::vector<std::uint64_t> bits_;
  std::vector<std::int64_t> sparse_;
  std::size_t size_ = 0;
};

// What a connection keeps: the set it read last and that set's stamp.
struct TrashSetHeld {
  std::shared_ptr<const TrashSet> set;
  std::int64_t stamp = 0;
};

// Registers `orx_in_trash(id, stamp)` on `db`, keeping its set in `held` (which outlives `db`).
int register_in_trash(sqlite3* db, TrashSetHeld* held);

// The SQL of the trash flag of the asset whose id is `id`, from the kept set: 1 or 0.
std::string in_trash_sql(std::string_view id);

}  // namespace orlix::db
