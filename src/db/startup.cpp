#include "db/startup.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "db/connection_setup.hpp"
#include "db/file.hpp"
#include "db/janitor.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace {

[[noreturn]] void fatal(std::string_view text, std::string_view cause) {
  if (cause.empty()) {
    log::err("{}", text);
  } else {
    log::err("{}: {}", text, cause);
  }
  std::exit(101);
}

}  // namespace

std::shared_ptr<DbPool> start_database(const MigrationServices& services) {
  log::out("[Orlix] 🔧 Підготовка пулу з'єднань з БД...");
  auto path = get_db_path();
  if (!path) fatal("Failed to resolve database path for pool", path.error());
  log::out("[Orlix] 📄 Використовуємо БД за шляхом: {}", path->string());
  log::out("[Orlix] 🔍 Перевірка цілісності БД...");

  auto ready = check_and_restore_db();
  if (!ready) {
    log::err("[Orlix] ❌ Критична помилка перевірки БД: {}", ready.error());
  } else if (*ready) {
    log::out("[Orlix] ✅ БД готова до роботи");
  } else {
    log::out("[Orlix] ⚠️ БД буде створена заново (backup недоступний)");
  }

  {
    auto init = init_db(services);
    if (!init) fatal(fmt::format("[Orlix] ❌ Не вдалося ініціалізувати БД перед створенням пулу: {}", init.error()), "");
    log::out("[Orlix] 🧱 Початкова ініціалізація БД завершена, таблиці створено.");
    // The initialisation connection closes here, before the pool opens any.
  }

  auto pool = DbPool::create(*path);
  if (!pool) fatal("Failed to create database connection pool", pool.error());
  log::out("[Orlix] 🚀 Пул з'єднань з БД створено (max_size=8, timeout=3s)");

  start_startup_cleanup(*pool);
  return *pool;
}

void start_startup_cleanup(std::shared_ptr<DbPool> pool) {
  // Nobody waits for the thread; it runs once, a little after start-up, and ends by itself.
  try {
    std::thread(startup_cleanup, std::move(pool), kStartupCleanupDelay).detach();
  } catch (const std::system_error& e) {
    fatal("failed to spawn thread", e.what());
  }
}

}  // namespace orlix::db
