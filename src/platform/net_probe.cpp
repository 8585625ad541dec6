/*
 * Tests whether a host accepts a TCP connection by starting a non-blocking connect and waiting for
 * its outcome with poll. Every failure, from an unresolved name to a time-out, answers false.
 */
#include "platform/net_probe.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace orlix::platform {

bool tcp_connect_with_timeout(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) return false;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);

  // Without SOCK_NONBLOCK, connect itself would wait for the system's own time-out and the
  // caller's would have no effect.
  const int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) return false;
  bool connected = false;
  if (connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    if (r == 1) {
      // A refused connection also wakes poll, so only SO_ERROR tells success from failure.
      int err = 0;
      socklen_t len = sizeof err;
      connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  close(fd);
  return connected;
}

}  // namespace orlix::platform
