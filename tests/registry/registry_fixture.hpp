#pragma once
// A migrated library under a temporary LOCALAPPDATA, opened with the set-up every pooled
// connection receives, beside a folder for real project folders.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "db/connection.hpp"
#include "db_test_util.hpp"
#include "fake_mounts.hpp"
#include "library.hpp"
#include "temp_env.hpp"

// The project id the tests' project files carry, and another one.
inline constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kOtherId = "6fa459ea-ee8a-4ca4-894e-db77e160355e";

namespace orlix::test {

// A `.uproject` as the editor writes it, with the project id when one is given.
std::string uproject_text(const std::optional<std::string>& id = std::nullopt);

class RegistryLibrary : public ::testing::Test {
 protected:
  RegistryLibrary();

  // <dir>/<folder>/<stem>.uproject, where stem is the folder's last name.
  std::filesystem::path make_project(const std::string& folder, const std::optional<std::string>& id = std::nullopt);
  // Registers inside "BEGIN IMMEDIATE", committing on success and rolling back on error.
  std::expected<std::int64_t, std::string> try_register(const std::filesystem::path& uproject,
                                                        const std::string& name = "Demo",
                                                        const std::optional<std::string>& engine = "5.3");
  // The same, failing the test on an error.
  std::int64_t register_project(const std::filesystem::path& uproject, const std::string& name = "Demo",
                                const std::optional<std::string>& engine = "5.3");
  // The project id the file holds, or "<none>" / "<error: ...>".
  std::string file_uuid(const std::filesystem::path& uproject);
  // A project row inserted directly, as an earlier run or another machine left it.
  std::int64_t insert_row(const std::string& path, const std::string& uuid, const std::string& name = "Demo");

  Rows rows(std::string_view sql) { return test::rows(conn, sql); }
  std::string value(std::string_view sql) { return test::value(conn, sql); }

  FreshLibrary library;
  TempDir dir;
  FakeMounts mounts{{"/"}};
  db::Connection& conn = library.conn();
};

// Holds an exclusive advisory lock on a file, as an editor holding it open does.
class HeldFile {
 public:
  explicit HeldFile(const std::filesystem::path& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  int fd_ = -1;
};

void make_read_only(const std::filesystem::path& path);

}  // namespace orlix::test
