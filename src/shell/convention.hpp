#pragma once
// The data-command convention: the body runs on the blocking pool with one connection
// borrowed from the pool, given back whatever the outcome.
//
// `Pool` is the connection pool type registered as a managed state. It offers
// `get()` answering `std::expected<Lease, std::string>`, where the lease gives its
// connection back when destroyed and the error text is the pool's own
// ("timed out waiting for connection", ...).
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/shell.hpp"

namespace orlix::shell {

inline constexpr const char* kPoolErrorPrefix = "Failed to get DB connection from pool: ";
inline constexpr const char* kShortPoolErrorPrefix = "Failed to get DB connection: ";
inline constexpr const char* kTaskFailedPrefix = "Task failed: ";

// How a command words a pool that gives no connection, and (for the last) a body that ends
// abnormally. The commands differ here and the page shows the text as it stands.
enum class PoolError {
  Prefixed,        // "Failed to get DB connection from pool: " and the pool's text
  Bare,            // the pool's text alone
  ShortPrefixed,   // "Failed to get DB connection: " and the pool's text
  BareTaskFailed,  // the pool's text alone; a failed task answers "Task failed: " before its text
};

// The answer for a pool that gave no connection.
inline std::string pool_error_text(PoolError pool_error, const std::string& cause) {
  switch (pool_error) {
    case PoolError::Prefixed: return kPoolErrorPrefix + cause;
    case PoolError::ShortPrefixed: return kShortPoolErrorPrefix + cause;
    case PoolError::Bare:
    case PoolError::BareTaskFailed: break;
  }
  return cause;
}

// What goes before the failed-task text of a body that ended abnormally.
inline std::string_view task_failure_prefix(PoolError pool_error) {
  return pool_error == PoolError::BareTaskFailed ? kTaskFailedPrefix : "";
}

template <class Pool, class Body>
void run_data_command(Shell& shell, Invocation& call, Body body, PoolError pool_error = PoolError::Prefixed) {
  std::shared_ptr<Pool> pool = shell.state<Pool>();
  run_blocking(
      shell, call,
      [pool = std::move(pool), body = std::move(body), pool_error]() mutable -> CommandResult {
        auto lease = pool->get();
        if (!lease) return std::unexpected(pool_error_text(pool_error, lease.error()));
        return body(*lease);
      },
      task_failure_prefix(pool_error));
}

}  // namespace orlix::shell
