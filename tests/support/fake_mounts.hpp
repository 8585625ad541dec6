#pragma once
// A fixed mount table in place of the real one.
#include <string>
#include <vector>

namespace orlix::test {

// Replaces the mount table for the object's lifetime: {"/"} means no path has a drive.
class FakeMounts {
 public:
  explicit FakeMounts(std::vector<std::string> points);
  ~FakeMounts();
  FakeMounts(const FakeMounts&) = delete;
  FakeMounts& operator=(const FakeMounts&) = delete;
};

}  // namespace orlix::test
