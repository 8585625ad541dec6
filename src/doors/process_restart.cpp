/*
 * Carries a restart across execv in two halves. In the old image, a request is recorded in
 * ProcessRestart and runs the stored stop function, and exec_again later puts the port and token
 * in the environment and replaces the image. In the new one, take_handover reads them back and
 * clears them.
 */
#include "doors/process_restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace orlix::doors {

namespace {

// Marks every descriptor above the standard three close-on-exec: sockets of the door and
// files of the library opened without the flag must not outlive this image.
void close_on_exec_all() {
  // One call covers the whole range up to ~0U; if it fails, as on a kernel without this flag, the
  // loop below marks the descriptors singly.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    int fd = -1;
    auto [p, ec] = std::from_chars(entry->d_name, entry->d_name + std::strlen(entry->d_name), fd);
    // The entries "." and ".." do not parse as numbers and are skipped here.
    if (ec != std::errc() || fd < 3 || fd == own) continue;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("cannot resolve the executable: {}", ec.message()));
  return path;
}

std::optional<Handover> take_handover() {
  const char* port_text = std::getenv(kHandoverPortVar);
  const char* token_text = std::getenv(kHandoverTokenVar);
  std::optional<Handover> out;
  if (port_text != nullptr && token_text != nullptr && *token_text != '\0') {
    int port = 0;
    const char* end = port_text + std::strlen(port_text);
    auto [p, ec] = std::from_chars(port_text, end, port);
    // The whole text must be a port number: "8080x" stops before the end and 70000 is out of
    // range, so both give none. The token is copied before unsetenv can invalidate its pointer.
    if (ec == std::errc() && p == end && port >= 1 && port <= 65535) out = Handover{port, token_text};
  }
  ::unsetenv(kHandoverPortVar);
  ::unsetenv(kHandoverTokenVar);
  return out;
}

void ProcessRestart::set_stop_loop(std::function<void()> stop) {
  std::lock_guard lock(mutex_);
  stop_ = std::move(stop);
}

void ProcessRestart::set_handover(std::optional<Handover> handover) {
  std::lock_guard lock(mutex_);
  handover_ = std::move(handover);
}

void ProcessRestart::request() {
  // Under the lock: the door clears its stop function, under the same lock, before it goes.
  std::lock_guard lock(mutex_);
  requested_ = true;
  // Runs with the mutex held, so the stop function must not call back into a method that locks it.
  // Without one, the request is only recorded.
  if (stop_) stop_();
}

std::optional<Handover> ProcessRestart::handover() const {
  std::lock_guard lock(mutex_);
  return handover_;
}

std::string exec_again(const std::filesystem::path& executable, char** argv, const std::optional<Handover>& handover) {
  if (handover) {
    ::setenv(kHandoverPortVar, std::to_string(handover->port).c_str(), 1);
    ::setenv(kHandoverTokenVar, handover->token.c_str(), 1);
  }
  // execv discards unwritten stdio buffers with the old image.
  std::fflush(nullptr);
  close_on_exec_all();
  ::execv(executable.c_str(), argv);
  // Saved first, since the clean-up below may change errno.
  const int err = errno;
  if (handover) {
    ::unsetenv(kHandoverPortVar);
    ::unsetenv(kHandoverTokenVar);
  }
  return fmt::format("cannot start {} again: {}", executable.string(), std::system_category().message(err));
}

}  // namespace orlix::doors
