#pragma once
// What the benchmarks share: stopping on a failed step, timing a call and the medians and
// percentiles of the runs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlix::bench {

// A benchmark whose set-up fails measures nothing: it says why and stops.
[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(std::expected<T, std::string> r) {
  if (!r) die(r.error());
  return std::move(*r);
}
inline void must(std::expected<void, std::string> r) {
  if (!r) die(r.error());
}

// A figure of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when absent.
inline long status_kib(std::string_view key) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  long kib = -1;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    const std::string_view text(line);
    if (text.starts_with(key) && text.size() > key.size() && text[key.size()] == ':')
      kib = std::strtol(line + key.size() + 1, nullptr, 10);
  }
  std::fclose(status);
  return kib;
}

template <class F>
double time_ms(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Stats {
  double p50 = 0, p95 = 0;
};

inline Stats stats_of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))]; };
  return {at(0.5), at(0.95)};
}

// Everything a pipe gives until its writers close it; the descriptor is closed.
// The machine's load averages over 1, 5 and 15 minutes as /proc/loadavg gives them, to print
// beside a figure measured on a shared machine.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

inline std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

}  // namespace orlix::bench
