#pragma once
// A migrated library under a temporary LOCALAPPDATA, opened with the set-up every pooled
// connection receives, beside a folder for real project folders with exported records.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/statement.hpp"
#include "db/transaction.hpp"
#include "db_test_util.hpp"
#include "indexer/asset_indexer.hpp"
#include "temp_env.hpp"

namespace orlix::test {

// A metadata record as the exporter writes it: the three required members, `tags` (null unless
// `extra` gives it), and `extra` members (text such as R"("FileSizeKB": 3)") appended.
std::string record(const std::string& name, const std::string& path, const std::string& extra = "");

// Sets a file's modification time, in milliseconds since the epoch.
void set_mtime_ms(const std::filesystem::path& p, std::int64_t ms);

class IndexerLibrary : public ::testing::Test {
 protected:
  IndexerLibrary();
  ~IndexerLibrary() override;

  // <dir>/<name>/<name>.uproject with an empty `OrlixLinkData` beside it.
  std::filesystem::path make_project(const std::string& name = "Game");
  static std::filesystem::path link_data(const std::filesystem::path& uproject) {
    return uproject.parent_path() / "OrlixLinkData";
  }
  // Writes <OrlixLinkData>/<rel> of the project.
  std::filesystem::path write_record(const std::filesystem::path& uproject, const std::string& rel,
                                     const std::string& text);
  // One pass over the project, named after the file, waiting nowhere (pauses are recorded).
  std::expected<indexer::IndexResult, std::string> pass(const std::filesystem::path& uproject,
                                                        const indexer::AiHandles& ai = {},
                                                        indexer::KeepAlive keep_alive = {});
  // The same, failing the test on an error; standard output and error are kept in `out`/`err`.
  indexer::IndexResult pass_ok(const std::filesystem::path& uproject, const indexer::AiHandles& ai = {});

  Rows rows(std::string_view sql) { return test::rows(conn, sql); }
  std::string value(std::string_view sql) { return test::value(conn, sql); }
  void exec(std::string_view sql);

  TempLocalAppData app_data;
  TempDir dir;
  db::Connection conn;
  std::vector<std::chrono::milliseconds> pauses;
  std::string out, err;
};

// "skipped/updated/inserted/deleted" and the errors, for one-line comparisons.
std::string counts(const indexer::IndexResult& r);

}  // namespace orlix::test
