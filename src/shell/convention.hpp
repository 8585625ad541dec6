#pragma once
// The data-command convention: the body runs on the blocking pool with one connection
// borrowed from the pool, given back whatever the outcome.
//
// `Pool` is the connection pool type registered as a managed state. It offers
// `get()` answering `std::expected<Lease, std::string>`, where the lease gives its
// connection back when destroyed and the error text is the pool's own
// ("timed out waiting for connection", ...).
#include <memory>
#include <utility>

#include "shell/shell.hpp"

namespace orlix::shell {

inline constexpr const char* kPoolErrorPrefix = "Failed to get DB connection from pool: ";

enum class PoolError { Prefixed, Bare };

template <class Pool, class Body>
void run_data_command(Shell& shell, Invocation& call, Body body, PoolError pool_error = PoolError::Prefixed) {
  std::shared_ptr<Pool> pool = shell.state<Pool>();
  run_blocking(shell, call, [pool = std::move(pool), body = std::move(body), pool_error]() mutable -> CommandResult {
    auto lease = pool->get();
    if (!lease) {
      if (pool_error == PoolError::Bare) return std::unexpected(lease.error());
      return std::unexpected(std::string(kPoolErrorPrefix) + lease.error());
    }
    return body(*lease);
  });
}

}  // namespace orlix::shell
