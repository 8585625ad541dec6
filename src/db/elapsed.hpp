#pragma once
// Elapsed times in log lines: a decimal number directly followed by its unit, the largest of
// "s", "ms", "µs" and "ns" that keeps the integer part above 0, trailing zeros dropped
// (1.5s, 12.3456ms, 850µs).
#include <chrono>
#include <string>

namespace orlix::db {

std::string format_elapsed(std::chrono::nanoseconds elapsed);

// Time since `start` on the steady clock, written as above.
std::string elapsed_since(std::chrono::steady_clock::time_point start);

}  // namespace orlix::db
