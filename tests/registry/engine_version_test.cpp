/*
 * Checks how the engine version is read from a `.uproject`: which key supplies it, which text is
 * accepted, and what is printed when no version comes back. The fixture writes each content to the
 * same file in a temporary folder, calls the reader under a stdout capture and returns the
 * version. The path and the captured text stay in the fixture for the assertions, which must run
 * before the next read replaces them.
 */
#include <gtest/gtest.h>

#include "temp_env.hpp"
#include "registry/engine_version.hpp"

using namespace orlix;

namespace {

class EngineVersion : public ::testing::Test {
 protected:
  // The engine version of a `.uproject` with this content, and what the reader printed.
  std::optional<std::string> read(const std::string& content) {
    const auto p = dir / "Demo.uproject";
    test::write_file(p, content);
    path = p.string();
    // Google Test allows one stdout capture at a time, so this one is closed before returning and
    // a test can then open its own.
    testing::internal::CaptureStdout();
    auto version = registry::read_uproject_engine_version(path);
    printed = testing::internal::GetCapturedStdout();
    return version;
  }
  test::TempDir dir;
  std::string path;
  std::string printed;
};

}  // namespace

TEST_F(EngineVersion, ByteOrderMarkAndWindowsLineBreaksReadNormally) {
  EXPECT_EQ(read("\xEF\xBB\xBF{\r\n\t\"FileVersion\": 3,\r\n\t\"EngineAssociation\": \"5.3\"\r\n}\r\n"), "5.3");
  EXPECT_EQ(printed, "");
}

TEST_F(EngineVersion, AssociationFirstThenVersion) {
  // An empty string still counts as an association, but a number does not, so the second file
  // falls through to EngineVersion.
  EXPECT_EQ(read(R"({"EngineAssociation": "", "EngineVersion": "4.27"})"), "");
  EXPECT_EQ(read(R"({"EngineAssociation": 5, "EngineVersion": "4.27"})"), "4.27");
  EXPECT_EQ(read(R"({"EngineAssociation": "{6E2B1B9A-4C3F-4D1B-9E8A-000000000000}"})"),
            "{6E2B1B9A-4C3F-4D1B-9E8A-000000000000}");
}

TEST_F(EngineVersion, RawTabInAStringArrivesAsASpace) {
  EXPECT_EQ(read("{\"EngineAssociation\": \"5.3\tcustom\"}"), "5.3 custom");
}

TEST_F(EngineVersion, UnreadableFilesGiveNoneSilently) {
  // The explicit length of 6 keeps the zero bytes of this UTF-16 text; without it the string would
  // end at the first one.
  EXPECT_EQ(read(std::string("\xFF\xFE{\0\"\0", 6)), std::nullopt);
  EXPECT_EQ(printed, "");
  testing::internal::CaptureStdout();
  EXPECT_EQ(registry::read_uproject_engine_version((dir / "missing.uproject").string()), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(EngineVersion, BadJsonIsReported) {
  EXPECT_EQ(read("{\n\t\"EngineAssociation\": 5.3.1\n}"), std::nullopt);
  EXPECT_TRUE(printed.starts_with("[Scanner] ❌ JSON Parse Failed (" + path + "): ")) << printed;
  // In the quoted text the line breaks are gone and the tab has become a space.
  EXPECT_NE(printed.find(". Cleaned Start: { \"EngineAssociation\": 5.3.1}\n"), std::string::npos) << printed;

  // The cleaned start is cut at 200 characters, not bytes.
  EXPECT_EQ(read("[" + std::string(300, 'x')), std::nullopt);
  EXPECT_NE(printed.find("Cleaned Start: [" + std::string(199, 'x') + "\n"), std::string::npos) << printed;
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "é";
  EXPECT_EQ(read("[\"" + wide), std::nullopt);
  // Two ASCII characters and 198 two-byte ones make 200 characters but 398 bytes, so a cut counted
  // in bytes would give a shorter text.
  std::string cut = "[\"";
  for (int i = 0; i < 198; ++i) cut += "é";
  EXPECT_NE(printed.find("Cleaned Start: " + cut + "\n"), std::string::npos) << printed;
}

TEST_F(EngineVersion, MissingVersionIsReported) {
  EXPECT_EQ(read(R"({"EngineAssociation": 5.3})"), std::nullopt);
  EXPECT_EQ(printed, "[Scanner] ⚠️ No EngineAssociation or EngineVersion found in " + path + "\n");
  EXPECT_EQ(read(R"(["5.3"])"), std::nullopt);
  EXPECT_EQ(printed, "[Scanner] ⚠️ No EngineAssociation or EngineVersion found in " + path + "\n");
}

TEST_F(EngineVersion, JsonBeyondTheReadersLimitsIsReportedLikeAnyBadJson) {
  // In turn: a number too large for a double, a repeated key, arrays nested too deep, and a
  // million brackets left open.
  for (const std::string& text :
       {std::string(R"({"EngineAssociation": "5.3", "FileVersion": 1e400})"),
        std::string(R"({"EngineAssociation": "5.3", "EngineAssociation": "5.4"})"),
        "{\"EngineAssociation\": \"5.3\", \"X\": " + std::string(129, '[') + std::string(129, ']') + "}",
        std::string(1'000'000, '[')}) {
    EXPECT_EQ(read(text), std::nullopt);
    EXPECT_TRUE(printed.starts_with("[Scanner] ❌ JSON Parse Failed (" + path + "): ")) << printed.substr(0, 300);
  }
  // The object and its 127 arrays nest 128 deep and still read; 129 arrays make 130 levels and are
  // refused above.
  EXPECT_EQ(read("{\"EngineAssociation\": \"5.3\", \"X\": " + std::string(127, '[') + std::string(127, ']') + "}"),
            "5.3");
}
