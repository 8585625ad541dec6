#include "db/pool.hpp"

#include <algorithm>

#include "db/connection_setup.hpp"

namespace orlix::db {

using Clock = std::chrono::steady_clock;

namespace detail {

struct PoolCore {
  std::filesystem::path path;
  PoolConfig config;

  // Guards idle, total, last_error and stopping.
  mutable std::mutex mutex;
  std::condition_variable available;  // a connection came back or a place was freed
  std::condition_variable stop_signal;
  std::vector<std::unique_ptr<PooledSlot>> idle;
  std::size_t total = 0;  // open connections, lent or idle, and those being opened
  std::string last_error;
  bool stopping = false;

  // Opens and sets up one connection; called without the lock.
  std::expected<std::unique_ptr<PooledSlot>, std::string> open_one() const {
    auto conn = Connection::open(path);
    if (!conn) return std::unexpected(conn.error());
    if (auto r = init_pooled_connection(*conn); !r) return std::unexpected(r.error());
    auto now = Clock::now();
    return std::make_unique<PooledSlot>(PooledSlot{std::move(*conn), now, now});
  }

  // Takes a place for a new connection and opens it; answers it or records the failure.
  std::unique_ptr<PooledSlot> grow(std::unique_lock<std::mutex>& lock) {
    ++total;
    lock.unlock();
    auto slot = open_one();
    lock.lock();
    if (slot) {
      last_error.clear();
      return std::move(*slot);
    }
    --total;
    last_error = slot.error();
    available.notify_one();
    return nullptr;
  }

  // Forgets a connection; it is closed when the slot is destroyed, outside the lock.
  void forget(std::unique_lock<std::mutex>& lock) {
    --total;
    available.notify_one();
  }

  bool expired(const PooledSlot& slot, Clock::time_point now) const {
    return now - slot.created >= config.max_lifetime || now - slot.idle_since >= config.idle_timeout;
  }

  std::string timeout_text() const {
    std::string text = "timed out waiting for connection";
    if (!last_error.empty()) text += ": " + last_error;
    return text;
  }

  void give_back(std::unique_ptr<PooledSlot> slot) {
    bool healthy = true;
    if (slot->conn.in_transaction()) {
      // A borrower that left a transaction open must not hand its locks or half-done
      // writes to the next borrower.
      healthy = slot->conn.exec("ROLLBACK").has_value() && !slot->conn.in_transaction();
    }
    std::unique_lock lock(mutex);
    if (!healthy || stopping || Clock::now() - slot->created >= config.max_lifetime) {
      forget(lock);
      lock.unlock();
      slot.reset();
      return;
    }
    slot->idle_since = Clock::now();
    idle.push_back(std::move(slot));
    available.notify_one();
  }
};

}  // namespace detail

// ---------------------------------------------------------------- PooledConnection

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    core_ = std::move(other.core_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
  if (slot_ && core_) core_->give_back(std::move(slot_));
  slot_.reset();
  core_.reset();
}

// ---------------------------------------------------------------- DbPool

DbPool::DbPool(std::shared_ptr<detail::PoolCore> core) : core_(std::move(core)) {
  reaper_ = std::thread([this] { reaper(); });
}

DbPool::~DbPool() {
  std::vector<std::unique_ptr<detail::PooledSlot>> closing;
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
    closing.swap(core_->idle);
    core_->total -= closing.size();
  }
  core_->stop_signal.notify_all();
  core_->available.notify_all();
  if (reaper_.joinable()) reaper_.join();
}

std::expected<std::shared_ptr<DbPool>, std::string> DbPool::create(std::filesystem::path path, PoolConfig config) {
  auto core = std::make_shared<detail::PoolCore>();
  core->path = std::move(path);
  core->config = config;
  const auto deadline = Clock::now() + config.connection_timeout;
  std::unique_lock lock(core->mutex);
  while (core->total < config.max_size) {
    if (auto slot = core->grow(lock)) {
      core->idle.push_back(std::move(slot));
      continue;
    }
    if (Clock::now() >= deadline) return std::unexpected(core->timeout_text());
    lock.unlock();
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(100), deadline - Clock::now()));
    lock.lock();
  }
  lock.unlock();
  return std::shared_ptr<DbPool>(new DbPool(std::move(core)));
}

std::expected<PooledConnection, std::string> DbPool::get() {
  auto& core = *core_;
  const auto deadline = Clock::now() + core.config.connection_timeout;
  std::unique_lock lock(core.mutex);
  while (true) {
    if (!core.idle.empty()) {
      auto slot = std::move(core.idle.back());
      core.idle.pop_back();
      lock.unlock();
      // The check-out test: an empty batch proves the connection still answers.
      bool usable = Clock::now() - slot->created < core.config.max_lifetime && slot->conn.exec("").has_value();
      if (usable) return PooledConnection(core_, std::move(slot));
      slot.reset();
      lock.lock();
      core.forget(lock);
      continue;
    }
    if (core.total < core.config.max_size) {
      if (auto slot = core.grow(lock)) {
        lock.unlock();
        return PooledConnection(core_, std::move(slot));
      }
      // Opening failed: try again shortly, until the wait is over.
      if (Clock::now() >= deadline) return std::unexpected(core.timeout_text());
      core.available.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
      continue;
    }
    if (Clock::now() >= deadline) return std::unexpected(core.timeout_text());
    core.available.wait_until(lock, deadline);
  }
}

void DbPool::reaper() {
  auto& core = *core_;
  std::unique_lock lock(core.mutex);
  while (!core.stopping) {
    core.stop_signal.wait_for(lock, core.config.reap_interval, [&] { return core.stopping; });
    if (core.stopping) break;
    // Close connections idle or aged past their limits, then open replacements so that the
    // pool keeps its full number of connections ready.
    const auto now = Clock::now();
    std::vector<std::unique_ptr<detail::PooledSlot>> closing;
    auto keep = std::partition(core.idle.begin(), core.idle.end(),
                               [&](const auto& s) { return !core.expired(*s, now); });
    for (auto it = keep; it != core.idle.end(); ++it) closing.push_back(std::move(*it));
    core.idle.erase(keep, core.idle.end());
    core.total -= closing.size();
    lock.unlock();
    closing.clear();
    lock.lock();
    while (!core.stopping && core.total < core.config.max_size) {
      auto slot = core.grow(lock);
      if (!slot) break;
      core.idle.push_back(std::move(slot));
      core.available.notify_one();
    }
  }
}

const std::filesystem::path& DbPool::path() const { return core_->path; }
const PoolConfig& DbPool::config() const { return core_->config; }

std::size_t DbPool::size() const {
  std::lock_guard lock(core_->mutex);
  return core_->total;
}

std::size_t DbPool::idle_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->idle.size();
}

}  // namespace orlix::db
