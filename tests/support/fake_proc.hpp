#pragma once
// A process table in a folder, laid out as /proc lays out its own: one numeric folder per
// process with `cmdline` (NUL-separated arguments), `comm`, and the `exe` and `cwd` links.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orlix::test {

struct FakeProcess {
  std::uint32_t pid = 0;
  std::string exe;                // the `exe` link's target; empty: no link (unreadable)
  std::vector<std::string> args;  // argv, argv[0] included
  std::optional<std::filesystem::path> cwd;
  std::string comm;  // empty: the first 15 bytes of the exe's name
};

// Writes the process into `root` (created when missing).
void add_fake_process(const std::filesystem::path& root, const FakeProcess& process);

}  // namespace orlix::test
