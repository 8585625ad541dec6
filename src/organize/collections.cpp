#include "organize/collections.hpp"

#include "db/connection.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

namespace orlix::organize {

namespace {
struct SystemCollection {
  const char* id;
  const char* name;
  int order_index;
  const char* color;
  const char* icon;
};
constexpr SystemCollection kSystemCollections[] = {
    {"system:favorites", "Favorites", -100, "#eab308", "star"},
    {"system:trash", "Trash", -99, "#ef4444", "trash"},
};
}  // namespace

std::expected<void, std::string> ensure_system_collections(db::Connection& conn) {
  log::out("[Orlix DB] 🛠️ Перевірка системних колекцій...");
  const std::int64_t now = clock::unix_millis();
  for (const auto& c : kSystemCollections) {
    auto stmt = conn.prepare(
        "INSERT INTO collections (id, name, parent_id, order_index, color, icon, type, is_system, created_at, "
        "updated_at) VALUES (?, ?, NULL, ?, ?, ?, 'system', 1, ?, ?) ON CONFLICT(id) DO NOTHING");
    if (!stmt) return std::unexpected(fmt::format("Failed to create system collection '{}': {}", c.id, stmt.error()));
    stmt->bind(1, c.id).bind(2, c.name).bind(3, c.order_index).bind(4, c.color).bind(5, c.icon).bind(6, now).bind(7, now);
    if (auto r = stmt->run(); !r)
      return std::unexpected(fmt::format("Failed to create system collection '{}': {}", c.id, r.error()));
  }
  log::out("[Orlix DB] ✅ Системні колекції перевірено");
  return {};
}

}  // namespace orlix::organize
