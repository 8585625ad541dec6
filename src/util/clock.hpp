#pragma once
// The wall clock as the library stores it: whole seconds or milliseconds since the Unix
// epoch. Code whose tests need another "now" takes a clock function with one of these as its
// default (see `db::LockClock`).
#include <chrono>
#include <cstdint>

namespace orlix::clock {

inline std::int64_t unix_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

inline std::int64_t unix_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace orlix::clock
