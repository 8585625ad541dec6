#include "db/trash_set.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "db/schema.hpp"

namespace orlix::db {

namespace {

// The sets read by any connection of the process, by stamp, while one holds them. A stamp is a
// random value that a commit makes once, so the set read at a stamp is the same set from every
// file and connection that reads it; one made by a change that is rolled back is never met again.
// Guards g_sets.
std::mutex g_sets_mutex;
std::unordered_map<std::int64_t, std::weak_ptr<const TrashSet>> g_sets;

std::shared_ptr<const TrashSet> shared_set(std::int64_t stamp) {
  std::lock_guard lock(g_sets_mutex);
  if (auto it = g_sets.find(stamp); it != g_sets.end()) return it->second.lock();
  return nullptr;
}

std::shared_ptr<const TrashSet> publish(std::int64_t stamp, std::shared_ptr<const TrashSet> set) {
  std::lock_guard lock(g_sets_mutex);
  std::erase_if(g_sets, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = g_sets[stamp];
  if (auto other = slot.lock()) return other;
  slot = set;
  return set;
}

// The trashed ids as the connection's current snapshot has them.
std::shared_ptr<const TrashSet> read_set(sqlite3* db, std::string& error) {
  sqlite3_stmt* st = nullptr;
  const std::string_view sql = schema::kTrashedIds;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return nullptr;
  }
  std::vector<std::int64_t> ids;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
  if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return nullptr;
  std::ranges::sort(ids);
  return std::make_shared<const TrashSet>(std::move(ids));
}

void in_trash_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* held = static_cast<TrashSetHeld*>(sqlite3_user_data(ctx));
  if (sqlite3_value_type(argv[1]) != SQLITE_INTEGER) {
    sqlite3_result_error(ctx, "the library's trash stamp is missing", -1);
    return;
  }
  const std::int64_t stamp = sqlite3_value_int64(argv[1]);
  if (!held->set || held->stamp != stamp) {
    std::shared_ptr<const TrashSet> set = shared_set(stamp);
    if (!set) {
      std::string error;
      set = read_set(sqlite3_context_db_handle(ctx), error);
      if (!set) {
        const std::string message = "Failed to read the trashed assets: " + error;
        sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
        return;
      }
      set = publish(stamp, std::move(set));
    }
    held->set = std::move(set);
    held->stamp = stamp;
  }
  sqlite3_result_int(ctx, sqlite3_value_type(argv[0]) == SQLITE_INTEGER &&
                              held->set->contains(sqlite3_value_int64(argv[0])));
}

}  // namespace

TrashSet::TrashSet(std::vector<std::int64_t> ids) : size_(ids.size()) {
  if (ids.empty()) return;
  const std::int64_t first = ids.front(), last = ids.back();
  // A bit per id costs an eighth of a byte per id up to the largest; the ids, eight bytes each.
  if (first >= 0 && last / 64 <= static_cast<std::int64_t>(ids.size()) + (1 << 16)) {
    bits_.assign(static_cast<std::size_t>(last / 64) + 1, 0);
    for (std::int64_t id : ids) bits_[static_cast<std::size_t>(id / 64)] |= std::uint64_t{1} << (id % 64);
  } else {
    sparse_ = std::move(ids);
  }
}

bool TrashSet::contains(std::int64_t id) const {
  if (!bits_.empty()) {
    if (id < 0) return false;
    const auto word = static_cast<std::uint64_t>(id) / 64;
    return word < bits_.size() && (bits_[word] >> (id % 64) & 1) != 0;
  }
  return std::ranges::binary_search(sparse_, id);
}

int register_in_trash(sqlite3* db, TrashSetHeld* held) {
  return sqlite3_create_function_v2(db, "orx_in_trash", 2, SQLITE_UTF8, held, &in_trash_function, nullptr, nullptr,
                                    nullptr);
}

std::string in_trash_sql(std::string_view id) {
  return fmt::format("orx_in_trash({}, (SELECT stamp FROM trash_stamp WHERE one = 1))", id);
}

}  // namespace orlix::db
