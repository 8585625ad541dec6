#pragma once
// What the database benchmarks share: a private LOCALAPPDATA for the whole run, and a guard
// that keeps progress lines out of the report.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace orlix::bench {

// A temporary folder that is LOCALAPPDATA for the run, removed at exit.
struct Workspace {
  std::filesystem::path root;
  Workspace() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orlix-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    setenv("LOCALAPPDATA", root.c_str(), 1);
  }
  ~Workspace() { std::filesystem::remove_all(root); }
};

inline Workspace& workspace() {
  static Workspace w;
  return w;
}

// Standard output goes to /dev/null while the guard lives.
struct QuietStdout {
  int saved;
  QuietStdout() {
    std::fflush(stdout);
    saved = dup(1);
    std::freopen("/dev/null", "w", stdout);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;
};

}  // namespace orlix::bench
