// Project files are read strictly: what the JSON reader refuses is invalid JSON, and a file
// whose meaning is unclear is never rewritten.
#include <gtest/gtest.h>

#include "registry/uproject.hpp"
#include "temp_env.hpp"

namespace orlix {
namespace {

namespace fs = std::filesystem;

TEST(UprojectReader, AmbiguousOrOutOfRangeJsonIsInvalidAndLeftAsItIs) {
  test::TempLocalAppData app_data;
  test::TempDir dir;
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string cases[] = {
      R"({"EngineAssociation": "5.3", "Orlix": {"ProjectId": ")" + id + R"("}, "Orlix": {}})",
      R"({"EngineAssociation": "5.3", "FileVersion": 1e400})",
      R"({"EngineAssociation": "5.3", "Size": -1e999})",
      R"({"EngineAssociation": "5.3"} trailing)",
  };
  for (const auto& text : cases) {
    const fs::path p = dir / "Demo.uproject";
    test::write_file(p, text);
    auto read = registry::read_project_uuid(p.string());
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_TRUE(read.error().starts_with("Invalid JSON: ")) << read.error();
    testing::internal::CaptureStdout();
    const auto outcome = registry::write_project_uuid(p.string(), id);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome.kind(), registry::UuidWriteOutcome::Kind::Failed) << text;
    EXPECT_TRUE(outcome.message().starts_with("Invalid JSON: ")) << outcome.message();
    EXPECT_EQ(test::read_file(p), text);
  }
  // Tiny and huge numbers inside double range are kept as they are.
  const fs::path p = dir / "Demo.uproject";
  test::write_file(p, R"({"A": 1e-400, "B": 1.5e300, "C": 18446744073709551615})");
  testing::internal::CaptureStdout();
  EXPECT_EQ(registry::write_project_uuid(p.string(), id), registry::UuidWriteOutcome::written());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      test::read_file(p),
      "{\n\t\"A\": 0.0,\n\t\"B\": 1.5e300,\n\t\"C\": 18446744073709551615,\n\t\"Orlix\": {\n\t\t\"ProjectId\": \"" +
          id + "\"\n\t}\n}\n");
}

}  // namespace
}  // namespace orlix
