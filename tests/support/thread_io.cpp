/*
 * Reads the kernel's I/O counters for the calling thread with raw system calls and picks out the
 * two character totals; if the file cannot be opened, all fields stay zero.
 */
#include "thread_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace orlix::test {

ThreadIo thread_io() {
  ThreadIo io;
  const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io;
  char text[1024];
  std::size_t got = 0;
  for (ssize_t n; got < sizeof text - 1 && (n = ::read(fd, text + got, sizeof text - 1 - got)) > 0;)
    got += static_cast<std::size_t>(n);
  ::close(fd);
  // The loop leaves one byte free for this terminator, which strstr needs.
  text[got] = '\0';
  io.cost = static_cast<long long>(got);
  if (const char* r = std::strstr(text, "rchar: ")) io.read = std::atoll(r + 7);
  if (const char* w = std::strstr(text, "wchar: ")) io.written = std::atoll(w + 7);
  return io;
}

}  // namespace orlix::test
