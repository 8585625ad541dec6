/*
 * Formats durations with integer arithmetic alone: quotient and remainder by the chosen unit go to
 * one helper, so nothing is rounded.
 */
#include "db/elapsed.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace orlix::db {

namespace {

// `whole` units and `fraction` of `digits` decimal places, trailing zeros of the fraction
// dropped.
std::string decimal(std::uint64_t whole, std::uint64_t fraction, int digits, const char* unit) {
  if (fraction == 0) return fmt::format("{}{}", whole, unit);
  // Padding keeps the place value: 1'050'000 ns leaves fraction 50'000, padded to 050000, giving
  // 1.05ms. A nonzero fraction also stops the trimming loop before the string runs empty.
  std::string frac = fmt::format("{:0{}}", fraction, digits);
  while (frac.back() == '0') frac.pop_back();
  return fmt::format("{}.{}{}", whole, frac, unit);
}

}  // namespace

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  // A negative duration prints as 0ns; cast directly, it would wrap to a huge count.
  const std::uint64_t ns = elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count()) : 0;
  if (ns >= 1'000'000'000) return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return decimal(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return decimal(ns / 1'000, ns % 1'000, 3, "µs");
  return fmt::format("{}ns", ns);
}

std::string elapsed_since(std::chrono::steady_clock::time_point start) {
  return format_elapsed(std::chrono::steady_clock::now() - start);
}

}  // namespace orlix::db
