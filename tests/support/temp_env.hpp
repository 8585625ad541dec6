#pragma once
// Scratch space for tests and benchmarks: a fresh temporary folder, LOCALAPPDATA pointed into
// one so that nothing touches the real home folder, and standard output set aside.
#include <filesystem>
#include <optional>
#include <string>

namespace orlix::test {

class TempDir {
 public:
  // A new folder "<prefix>XXXXXX" under the system's temporary folder, or under `base`;
  // removed with everything in it when the object goes.
  TempDir();
  explicit TempDir(const std::filesystem::path& base, const std::string& prefix = "orlix-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary folder that is LOCALAPPDATA while the object lives; its `cache` is
// XDG_CACHE_HOME, so that the caches the program keeps stay out of the home folder too.
class TempLocalAppData {
 public:
  TempLocalAppData() : env_("LOCALAPPDATA", dir_.path().string()), cache_("XDG_CACHE_HOME", cache_dir().string()) {
    std::filesystem::create_directories(cache_dir());
  }
  explicit TempLocalAppData(const std::filesystem::path& base, const std::string& prefix = "orlix-test-")
      : dir_(base, prefix), env_("LOCALAPPDATA", dir_.path().string()), cache_("XDG_CACHE_HOME", cache_dir().string()) {
    std::filesystem::create_directories(cache_dir());
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path orlix_dir() const { return dir_.path() / "Orlix"; }
  std::filesystem::path cache_dir() const { return dir_.path() / "cache"; }

 private:
  TempDir dir_;
  ScopedEnv env_;
  ScopedEnv cache_;
};

// One temporary LOCALAPPDATA for a whole benchmark run: made at first use, removed at exit.
const TempLocalAppData& local_app_data_for_run();

// Where a benchmark puts its scratch folders: $BENCH_DIR, which chooses the file system that
// is measured, else the system's temporary folder.
std::filesystem::path bench_scratch_base();

// Standard output (the descriptor, so that every writer is covered) goes to /dev/null while
// the guard lives, keeping progress lines out of a benchmark's report.
class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;
  // The standard output that was set aside, open while the guard lives: where results go.
  int original_fd() const { return saved_; }

 private:
  int saved_ = -1;
};

void write_file(const std::filesystem::path& p, const std::string& content);
std::string read_file(const std::filesystem::path& p);

}  // namespace orlix::test
