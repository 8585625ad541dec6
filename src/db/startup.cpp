#include "db/startup.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "db/connection_setup.hpp"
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

LibrarySession::~LibrarySession() { stop_upkeep(); }

JanitorScope LibrarySession::cleanup_scope() const {
  return at_start_.unchanged_since_clean_stop && at_start_.janitor_clean ? JanitorScope::Changes : JanitorScope::Whole;
}

void LibrarySession::start_upkeep(std::shared_ptr<DbPool> pool, std::chrono::milliseconds delay) {
  // One thread for both: the clean-up's writes come first, and the long read of the pending
  // copy's check never competes with them.
  try {
    upkeep_ = std::thread([this, pool = std::move(pool), delay] {
      const JanitorScope scope = cleanup_scope();
      const auto waited = std::chrono::steady_clock::now() + delay;
      const auto result = startup_cleanup(pool, delay, scope, &cancel_);
      if (result == StartupCleanupResult::Done) {
        cleanup_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - waited).count();
        if (scope == JanitorScope::Whole) whole_cleanup_done_ = true;
      }
      if (!cancel_) check_pending_backup(&interruption_);
    });
  } catch (const std::system_error& e) {
    fatal("failed to spawn thread", e.what());
  }
}

void LibrarySession::stop_upkeep() {
  cancel_ = true;
  interruption_.stop();
  if (upkeep_.joinable()) upkeep_.join();
}

void LibrarySession::finish_upkeep() {
  if (upkeep_.joinable()) upkeep_.join();
}

std::expected<void, std::string> LibrarySession::back_up_at_stop() {
  stop_upkeep();
  // The clean-up covers the whole library when this session's start could trust its record, or
  // when this session's whole run finished.
  const bool janitor_clean = cleanup_scope() == JanitorScope::Changes || whole_cleanup_done_;
  return db::back_up_at_stop({.sound = at_start_.sound, .janitor_clean = janitor_clean});
}

StartedLibrary start_database(const MigrationServices& services, const StartOptions& options) {
  log::out("[Orlix] 🔧 Підготовка пулу з'єднань з БД...");
  auto path = get_db_path();
  if (!path) fatal("Failed to resolve database path for pool", path.error());
  log::out("[Orlix] 📄 Використовуємо БД за шляхом: {}", path->string());

  // Before anything reads the file: an earlier process may still be stopping on it.
  auto lock = LibraryLock::acquire(*path, options.lock_wait);
  if (!lock) fatal("[Orlix] ❌ Cannot start", lock.error());
  remove_abandoned_copies(*path);

  log::out("[Orlix] 🔍 Перевірка цілісності БД...");
  LibraryAtStart at_start;
  auto ready = check_and_restore_db(at_start);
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

  auto session = std::make_shared<LibrarySession>(std::move(*lock), at_start);
  session->start_upkeep(*pool, options.cleanup_delay);
  return {*pool, session};
}

}  // namespace orlix::db
