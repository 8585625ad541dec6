#pragma once
// Test helpers: a fresh temporary folder per test, and LOCALAPPDATA pointed into it so that
// nothing touches the real home folder.
#include <filesystem>
#include <optional>
#include <string>

namespace orlix::test {

class TempDir {
 public:
  TempDir();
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

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary folder that is LOCALAPPDATA while the object lives.
class TempLocalAppData {
 public:
  TempLocalAppData() : env_("LOCALAPPDATA", dir_.path().string()) {}
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path orlix_dir() const { return dir_.path() / "Orlix"; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

void write_file(const std::filesystem::path& p, const std::string& content);
std::string read_file(const std::filesystem::path& p);

}  // namespace orlix::test
