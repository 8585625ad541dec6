#pragma once
// Network reachability: resolve a host and try one TCP connection, as the probe of a network
// share's server does.
#include <chrono>
#include <cstdint>
#include <string>

namespace orlix::platform {

// Resolves host and port through the system resolver, takes the first address and tries a
// TCP connection with the given connect time-out. True when it connected (the connection is
// closed at once). The resolution itself is not bounded: callers run this on a probe thread.
bool tcp_connect_with_timeout(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace orlix::platform
