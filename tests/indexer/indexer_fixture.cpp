/*
 * Builds the library and the project folders that the indexer tests work on, and runs single
 * passes over them. The constructor opens a migrated database, helpers write project files and
 * records to disk, and a pass reads those and stores the result through the same connection.
 * Captured output and requested pauses are left in members for the test to inspect.
 */
#include "indexer_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "db/connection_setup.hpp"
#include "platform/mounts.hpp"
#include "registry/registration.hpp"

namespace orlix::test {

namespace fs = std::filesystem;

// With no extra members, A and /Game/A give {"Name": "A", "Path": "/Game/A", "AssetType":
// "StaticMesh", "tags": null}. Names are inserted without JSON escaping.
std::string record(const std::string& name, const std::string& path, const std::string& extra) {
  std::string text = fmt::format(R"({{"Name": "{}", "Path": "{}", "AssetType": "StaticMesh")", name, path);
  if (extra.find("\"tags\"") == std::string::npos) text += R"(, "tags": null)";
  if (!extra.empty()) text += ", " + extra;
  return text + "}";
}

void set_mtime_ms(const fs::path& p, std::int64_t ms) {
  // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500,000,000 ns. The
  // access time is set to the same moment.
  const struct timespec times[2] = {{ms / 1000, (ms % 1000) * 1'000'000}, {ms / 1000, (ms % 1000) * 1'000'000}};
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + p.string());
}

IndexerLibrary::IndexerLibrary() {
  // No drive letters: the paths of these tests are stored as they are.
  platform::set_mount_table_source([] { return std::vector<std::string>{"/"}; });
  conn = quiet_migrated(app_data.orlix_dir() / "orlix.db");
  if (auto r = db::init_pooled_connection(conn); !r) throw std::runtime_error(r.error());
}

// The mount source is not a member of the fixture, so it is taken back here for whatever runs
// next.
IndexerLibrary::~IndexerLibrary() { platform::set_mount_table_source(nullptr); }

fs::path IndexerLibrary::make_project(const std::string& name) {
  const fs::path p = dir / name / (name + ".uproject");
  write_file(p, "{\n\t\"FileVersion\": 3,\n\t\"EngineAssociation\": \"5.3\"\n}\n");
  fs::create_directories(link_data(p));
  return p;
}

fs::path IndexerLibrary::write_record(const fs::path& uproject, const std::string& rel, const std::string& text) {
  const fs::path p = link_data(uproject) / rel;
  write_file(p, text);
  return p;
}

std::expected<indexer::IndexResult, std::string> IndexerLibrary::pass(const fs::path& uproject,
                                                                      const indexer::AiHandles& ai,
                                                                      indexer::KeepAlive keep_alive) {
  // Pauses are noted instead of slept, which keeps passes fast and lets a test check their
  // lengths.
  indexer::PassOptions options{.keep_alive = std::move(keep_alive),
                               .pause = [this](std::chrono::milliseconds ms) { pauses.push_back(ms); }};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto r = indexer::index_project_assets(conn, uproject.string(), uproject.stem().string(), "5.3", ai,
                                         registry::link_data_folder_of(uproject.string()).value(), options);
  out = testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
  return r;
}

indexer::IndexResult IndexerLibrary::pass_ok(const fs::path& uproject, const indexer::AiHandles& ai) {
  auto r = pass(uproject, ai);
  EXPECT_TRUE(r.has_value()) << r.error() << "\n" << err;
  // After a failed pass the test is marked failed but continues with an empty result.
  return r.value_or(indexer::IndexResult{});
}

// Throws instead of using an assertion, so a bad statement also stops a derived fixture's
// constructor.
void IndexerLibrary::exec(std::string_view sql) {
  if (auto r = conn.exec(sql); !r) throw std::runtime_error(r.error() + " in " + std::string(sql));
}

// Two inserted records give "0/0/2/0"; each error follows after " | ".
std::string counts(const indexer::IndexResult& r) {
  std::string s = fmt::format("{}/{}/{}/{}", r.skipped, r.updated, r.inserted, r.deleted);
  for (const auto& e : r.errors) s += " | " + e;
  return s;
}

}  // namespace orlix::test
