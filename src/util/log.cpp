#include "util/log.hpp"

#include <cstdio>
#include <mutex>

namespace orlix::log {
namespace {
// Guards the standard streams: one whole line at a time.
std::mutex g_mutex;
thread_local std::uint64_t t_bytes = 0;

void write_line(std::FILE* f, std::string_view line) {
  std::lock_guard lock(g_mutex);
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
  t_bytes += line.size() + 1;
}
}  // namespace

std::uint64_t bytes_on_this_thread() { return t_bytes; }

void out_line(std::string_view line) { write_line(stdout, line); }
void err_line(std::string_view line) { write_line(stderr, line); }

}  // namespace orlix::log
