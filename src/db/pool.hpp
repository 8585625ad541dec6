#pragma once
// DbPool: the one pool of connections to the library. Every command borrows one connection
// for its database work; the lease gives it back when it goes out of scope.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.hpp"

namespace orlix::db {

struct PoolConfig {
  std::size_t max_size = 8;
  std::chrono::milliseconds connection_timeout{3000};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
  std::chrono::milliseconds reap_interval{30000};
};

class DbPool;

namespace detail {
struct PoolCore;
struct PooledSlot {
  Connection conn;
  std::chrono::steady_clock::time_point created;
  std::chrono::steady_clock::time_point idle_since;
};
}  // namespace detail

// A borrowed connection. Move-only; given back (after rolling back any transaction left
// open) when destroyed.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&& other) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() { return slot_->conn; }
  Connection* operator->() { return &slot_->conn; }
  Connection& connection() { return slot_->conn; }

 private:
  friend class DbPool;
  PooledConnection(std::shared_ptr<detail::PoolCore> core, std::unique_ptr<detail::PooledSlot> slot)
      : core_(std::move(core)), slot_(std::move(slot)) {}
  void give_back();

  std::shared_ptr<detail::PoolCore> core_;
  std::unique_ptr<detail::PooledSlot> slot_;
};

class DbPool {
 public:
  // Opens `max_size` connections, each set up with `init_pooled_connection`; fails when they
  // are not all ready within the connection time-out.
  static std::expected<std::shared_ptr<DbPool>, std::string> create(std::filesystem::path path, PoolConfig config = {});
  ~DbPool();
  DbPool(const DbPool&) = delete;
  DbPool& operator=(const DbPool&) = delete;

  // A connection within the time-out, or "timed out waiting for connection" (with ": " and
  // the last connection error when there is one).
  std::expected<PooledConnection, std::string> get();

  const std::filesystem::path& path() const;
  const PoolConfig& config() const;
  // Connections open now (idle and lent).
  std::size_t size() const;
  std::size_t idle_count() const;

 private:
  explicit DbPool(std::shared_ptr<detail::PoolCore> core);
  void reaper();

  std::shared_ptr<detail::PoolCore> core_;
  std::thread reaper_;
};

}  // namespace orlix::db
