/*
 * Gives tests and benchmarks a scratch folder, temporary environment variables, a silenced
 * standard output and whole-file reads and writes. The guard classes change state in their
 * constructors and undo it in their destructors, so guards over the same variable must end in
 * reverse order. The environment and descriptor 1 belong to the whole process, so other threads
 * see the changes too.
 */
#include "temp_env.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orlix::test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base, const std::string& prefix) {
  std::string tmpl = (base / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the X's in place, so afterwards tmpl holds the real folder name.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed under " + base.string());
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // A variable that was unset leaves old_ empty, and the destructor then unsets it instead of
  // leaving an empty value.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

const TempLocalAppData& local_app_data_for_run() {
  static const TempLocalAppData run(std::filesystem::temp_directory_path(), "orlix-bench-");
  return run;
}

std::filesystem::path bench_scratch_base() {
  const char* base = std::getenv("BENCH_DIR");
  return base != nullptr ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
}

QuietStdout::QuietStdout() {
  // Text buffered before the guard must reach the real output, so it is flushed before the
  // descriptor changes.
  std::fflush(stdout);
  saved_ = ::dup(STDOUT_FILENO);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_ < 0 || null_fd < 0) throw std::runtime_error("cannot set standard output aside");
  ::dup2(null_fd, STDOUT_FILENO);
  ::close(null_fd);
}

QuietStdout::~QuietStdout() {
  std::fflush(stdout);
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace orlix::test
