#pragma once
// The wall clock as the library stores it: whole seconds or milliseconds since the Unix
// epoch. Code whose tests need another "now" takes a clock function with one of these as its
// default (see `db::LockClock`).
#include <chrono>
#include <cstdint>
#include <functional>

namespace orlix::clock {

inline std::int64_t unix_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

inline std::int64_t unix_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Where "now" comes from, for code whose tests set the time (a clock before 1970 included).
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Whole milliseconds since the epoch of a time point, the sub-millisecond rest dropped; 0 for a
// time before 1970, which the collection rows store rather than a negative stamp.
inline std::int64_t millis_or_zero(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  return duration_cast<milliseconds>(since).count();
}

}  // namespace orlix::clock
