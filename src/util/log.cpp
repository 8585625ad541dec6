#include "util/log.hpp"

#include <cstdio>
#include <mutex>

namespace orlix::log {
namespace {
// Guards the standard streams: one whole line at a time.
std::mutex g_mutex;

void write_line(std::FILE* f, std::string_view line) {
  std::lock_guard lock(g_mutex);
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}
}  // namespace

void out_line(std::string_view line) { write_line(stdout, line); }
void err_line(std::string_view line) { write_line(stderr, line); }

}  // namespace orlix::log
