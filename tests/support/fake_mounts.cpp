/*
 * Installs a source that owns the given points, and replaces it with null on destruction.
 */
#include "fake_mounts.hpp"

#include "platform/mounts.hpp"

namespace orlix::test {

FakeMounts::FakeMounts(std::vector<std::string> points) {
  platform::set_mount_table_source([points = std::move(points)] { return points; });
}

FakeMounts::~FakeMounts() { platform::set_mount_table_source(nullptr); }

}  // namespace orlix::test
