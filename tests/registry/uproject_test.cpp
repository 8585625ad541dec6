/*
 * Checks how a project id is read from a .uproject file, how the JSON text is laid out, and how
 * the id is written back with a backup, along with the forms of backup names, path keys and new
 * ids. Most write tests go through the fixture's write(), then compare the outcome with the file's
 * bytes, the backup and the captured log. Backups go to a temporary program data folder, so a test
 * that asks for their path needs one set up first. Stdout capture and the file sync override are
 * shared by the whole process and must be ended before the next use.
 */
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_ops.hpp"
#include "registry/uproject.hpp"
#include "registry_fixture.hpp"
#include "temp_env.hpp"
#include "util/siphash.hpp"

using namespace orlix;
using registry::UuidWriteOutcome;
namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& name) { return test::read_file(fs::path(ORLIX_REGISTRY_FIXTURES) / name); }

// Each test gets its own program data folder and project folder.
class Uproject : public ::testing::Test {
 protected:
  // Repeated calls with the same name overwrite the same file, which lets loops try one text after
  // another at one path.
  fs::path project(const std::string& content, const std::string& name = "Demo.uproject") {
    const fs::path p = dir / "Projects" / "Demo" / name;
    test::write_file(p, content);
    return p;
  }
  // Each call replaces log, so a test must look at the output of one write before it makes the
  // next. Calls must not overlap, since only one stdout capture can be active at a time.
  UuidWriteOutcome write(const fs::path& p, const std::string& id = kId) {
    testing::internal::CaptureStdout();
    auto outcome = registry::write_project_uuid(p.string(), id);
    log = testing::internal::GetCapturedStdout();
    return outcome;
  }
  Json json_of(const fs::path& p) { return Json::parse(test::read_file(p)); }

  test::TempLocalAppData app_data;
  test::TempDir dir;
  std::string log;
};

fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

}  // namespace

// ----- Names and keys -------------------------------------------------------------------------

TEST(UprojectNames, BackupHashIsSipHash13OfThePathText) {
  EXPECT_EQ(registry::uproject_backup_hash("C:\\Projects\\Demo\\Demo.uproject"), "116dbdc799d8a1ef");
  EXPECT_EQ(registry::uproject_backup_hash("/home/u/Projects/Demo/Demo.uproject"), "90bca0991cef7ca0");
  // Only 15 digits: the hash is printed as plain hex without padding, so a leading zero is
  // dropped. Padding it would change the names of such backups.
  EXPECT_EQ(registry::uproject_backup_hash("Z:\\Projects\\Game\\Game.uproject"), "2f9615d8dcd73fb");
  EXPECT_EQ(registry::uproject_backup_hash(""), "30406ea523c53def");
  // The empty path hashes to the same value as a lone 0xff byte, so that byte is part of what is
  // hashed and leaving it out would change the backup names.
  EXPECT_EQ(siphash::siphash13("\xff"), 0x30406ea523c53defULL);
  // Bytes that are not UTF-8 are hashed as U+FFFD.
  EXPECT_EQ(registry::uproject_backup_hash("/a/\xff.uproject"),
            registry::uproject_backup_hash("/a/\xEF\xBF\xBD.uproject"));
}

TEST(UprojectNames, BackupPathIsInTheProgramDataFolder) {
  test::TempLocalAppData app_data;
  EXPECT_EQ(registry::uproject_backup_path("/home/u/Projects/Demo/Demo.uproject"),
            (app_data.orlix_dir() / "uproject-backups" / "Demo_90bca0991cef7ca0.uproject.bak").string());
  // A path that ends in a slash, or is empty, names no file, so there is nothing to call the
  // backup after.
  EXPECT_EQ(registry::uproject_backup_path("/home/u/Projects/"), std::nullopt);
  EXPECT_EQ(registry::uproject_backup_path(""), std::nullopt);
}

TEST(UprojectNames, PathKeyFoldsWindowsTextAndKeepsPosixPaths) {
  // A drive path is folded in full: backslashes become slashes and letters become lower case,
  // those outside ASCII included.
  EXPECT_EQ(paths::project_path_key("C:\\Work\\Unreal Projects\\Demo\\Demo.uproject"),
            "c:/work/unreal projects/demo/demo.uproject");
  EXPECT_EQ(paths::project_path_key("C:\\ПРОЄКТ\\A.uproject"), "c:/проєкт/a.uproject");
  EXPECT_EQ(paths::project_path_key("D:\\A\\B.uproject"), paths::project_path_key("d:/a/b.uproject"));
  EXPECT_EQ(paths::project_path_key("\\\\server\\share\\p.uproject"), "//server/share/p.uproject");
  // Two leading slashes mark a share even without any backslash, so this path is folded like the
  // one above.
  EXPECT_EQ(paths::project_path_key("//Server/Share/P.uproject"), "//server/share/p.uproject");
  // Nothing else changes.
  EXPECT_EQ(paths::project_path_key(" \\\\?\\C:\\A\\..\\B\\ "), " //?/c:/a/../b/ ");
  // A POSIX path keeps its letters: Sample1 and sample1 are two folders here.
  EXPECT_EQ(paths::project_path_key("/home/u/Sample1/Sample1.uproject"), "/home/u/Sample1/Sample1.uproject");
  EXPECT_NE(paths::project_path_key("/p/\xC4\xB0"), paths::project_path_key("/p/i\xCC\x87"));
  // Letters are kept here, but a byte that is not UTF-8 still becomes U+FFFD.
  EXPECT_EQ(paths::project_path_key("/a/\xff"), "/a/\xEF\xBF\xBD");
  // ... unless backslashes say it was written on Windows.
  EXPECT_EQ(paths::project_path_key("/A\\B"), "/a/b");
  // The folded key: the full mapping, capital I with dot above becoming i and a combining dot.
  EXPECT_EQ(paths::folded_path_key("/\xC4\xB0"), "/i\xCC\x87");
  // Unlike project_path_key, this one folds letters and backslashes whatever style the path has.
  EXPECT_EQ(paths::folded_path_key("/Home/U\\Sample1"), "/home/u/sample1");
  EXPECT_EQ(paths::folded_path_key("/a/\xff"), "/a/\xEF\xBF\xBD");
}

TEST(UprojectNames, NewIdsAreLowerCaseVersion4) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = registry::new_project_uuid();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a size of 100 means that no id came twice.
  EXPECT_EQ(seen.size(), 100u);
}

// ----- Reading the id -------------------------------------------------------------------------

TEST_F(Uproject, IdFormsAreAnsweredVerbatim) {
  // Plain digits, hyphens, braces, the urn prefix and the all-zero id are all accepted. The answer
  // keeps the braces, prefix and mixed case as written, so two spellings of one id do not compare
  // equal.
  for (const std::string id :
       {"0F8FAD5BD9CB469FA16570867728950E", "0f8fad5b-d9cb-469f-a165-70867728950e",
        "{0F8FAD5B-d9cb-469f-a165-70867728950e}", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950E",
        "00000000-0000-0000-0000-000000000000"}) {
    const auto p = project(R"({"Orlix": {"ProjectId": ")" + id + R"("}})");
    auto read = registry::read_project_uuid(p.string());
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, id);
  }
}

TEST_F(Uproject, OtherIdTextsAreInvalid) {
  // The near misses show how strict the forms are: a prefix in capitals, one digit short, a hyphen
  // in the wrong place, a brace left open, and a "g" among the hex digits.
  for (const std::string id : {"abc", "", "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e",
                               "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5bd9cb-469f-a165-70867728950e-",
                               "{0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5g-d9cb-469f-a165-70867728950e"}) {
    const auto p = project(R"({"Orlix": {"ProjectId": ")" + id + R"("}})");
    auto read = registry::read_project_uuid(p.string());
    ASSERT_FALSE(read.has_value()) << id;
    // The message ends with the text as found, so for an empty id nothing follows the colon.
    EXPECT_EQ(read.error(), "Invalid UUID format: " + id);
  }
}

TEST_F(Uproject, FilesWithoutIdAnswerNone) {
  // A missing or misplaced id is an answer and not an error: a number as the id, Orlix as plain
  // text, an empty Orlix, or an array at the root. Only a ProjectId string of the wrong form is an
  // error.
  for (const std::string text : {R"({"EngineAssociation": "5.3"})", R"({"Orlix": {"ProjectId": 12}})",
                                 R"({"Orlix": "0f8fad5b-d9cb-469f-a165-70867728950e"})", R"({"Orlix": {}})",
                                 R"([{"Orlix": {"ProjectId": "0f8fad5b-d9cb-469f-a165-70867728950e"}}])"}) {
    auto read = registry::read_project_uuid(project(text).string());
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(*read, std::nullopt) << text;
  }
}

TEST_F(Uproject, ReadErrors) {
  const std::string missing = (dir / "Nope.uproject").string();
  EXPECT_EQ(registry::read_project_uuid(missing).error(), "File not found: " + missing);

  // The byte order mark is valid UTF-8, so the file is read and it is the JSON parser that refuses
  // it.
  auto bom = registry::read_project_uuid(project("\xEF\xBB\xBF{}").string());
  ASSERT_FALSE(bom.has_value());
  EXPECT_TRUE(bom.error().starts_with("Invalid JSON: ")) << bom.error();

  auto broken = registry::read_project_uuid(project("{\"a\": }").string());
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("Invalid JSON: ")) << broken.error();

  // The length is given because the text contains zero bytes, at which a plain literal would end.
  // The bytes FF FE are not UTF-8, so this fails as a read error before any parsing.
  auto utf16 = registry::read_project_uuid(project(std::string("\xFF\xFE{\0}\0", 6)).string());
  ASSERT_FALSE(utf16.has_value());
  EXPECT_TRUE(utf16.error().starts_with("Cannot read file: ")) << utf16.error();

  // A folder exists, so the answer must be a read error and not "File not found".
  fs::create_directories(dir / "Folder.uproject");
  auto folder = registry::read_project_uuid((dir / "Folder.uproject").string());
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().starts_with("Cannot read file: ")) << folder.error();
}

// ----- The text form --------------------------------------------------------------------------

TEST(UprojectFormat, LayoutIsTabIndentedWithSpanningEmptyContainers) {
  Json root = Json::parse(R"({"EngineAssociation": "5.3", "Modules": []})");
  root["Orlix"] = Json::object({{"ProjectId", kId}});
  // Even an empty array takes two lines, with its closing bracket on a line of its own.
  EXPECT_EQ(registry::format_uproject_json(root),
            "{\n\t\"EngineAssociation\": \"5.3\",\n\t\"Modules\": [\n\t],\n\t\"Orlix\": {\n\t\t\"ProjectId\": \"" +
                std::string(kId) + "\"\n\t}\n}\n");
  EXPECT_EQ(registry::format_uproject_json(Json::object()), "{\n}\n");
}

TEST(UprojectFormat, NumbersKeepTheirKind) {
  // Integers stay integers and fractions keep a decimal point, so 2.0 does not become 2. The
  // switch to exponents lies between 1E15, written 1000000000000000.0, and 1e16, and on the small
  // side between 0.000012 and 1.2e-6. The largest unsigned 64-bit integer, 18446744073709551615,
  // is kept exactly; one more becomes the double 1.8446744073709552e19.
  const Json v = Json::parse(
      "[1.50, 2.0, 0, -0.0, 100, -7, 1e100, 1E15, 1e16, 0.00012, 0.000012, 0.0000012, 1.5e-7, 3.14159, "
      "18446744073709551615, 18446744073709551616, 123456.789e3, 5e-324]");
  EXPECT_EQ(
      *registry::format_uproject_json(v),
      "[\n\t1.5,\n\t2.0,\n\t0,\n\t-0.0,\n\t100,\n\t-7,\n\t1e100,\n\t1000000000000000.0,\n\t1e16,\n"
      "\t0.00012,\n\t0.000012,\n\t1.2e-6,\n\t1.5e-7,\n\t3.14159,\n\t18446744073709551615,\n\t1.8446744073709552e19,\n"
      "\t123456789.0,\n\t5e-324\n]\n");
}

TEST(UprojectFormat, StringsUseJsonEscapesOnlyWhereNeeded) {
  const Json v = std::string("q\" b\\ s/ \b\f\n\r\t \x01\x1f\x7f é €");
  EXPECT_EQ(registry::format_uproject_json(v), "\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f é €\"\n");
}

TEST_F(Uproject, GoldenRewrite) {
  const std::string input = fixture("golden_input.uproject");
  const std::string expected = fixture("golden_stamped.uproject");
  // Saved by Windows tools with CRLF line breaks or not, the rewrite is the same.
  std::string crlf;
  // Puts a carriage return before each line feed and copies every other character unchanged.
  for (char c : input) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const auto& text : {input, crlf}) {
    const auto p = project(text);
    ASSERT_EQ(write(p), UuidWriteOutcome::written());
    EXPECT_EQ(test::read_file(p), expected);
  }
}

// ----- Writing the id -------------------------------------------------------------------------

TEST_F(Uproject, WrittenAppendsOrlixLastAndKeepsEverythingElse) {
  const auto p = project("{\"FileVersion\": 3, \"EngineAssociation\": \"5.3\", \"Modules\": [{\"Name\": \"Demo\"}]}");
  ASSERT_EQ(write(p), UuidWriteOutcome::written()) << log;
  const Json j = json_of(p);
  std::vector<std::string> keys;
  // The order of the members is the point here, so the keys are gathered in the order the parsed
  // object keeps them.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"FileVersion", "EngineAssociation", "Modules", "Orlix"}));
  EXPECT_EQ(j["Modules"][0]["Name"], "Demo");
  EXPECT_EQ(*registry::read_project_uuid(p.string()), kId);
  // The new content is prepared in a file of this name beside the project, and none may remain
  // after success.
  EXPECT_FALSE(fs::exists(p.parent_path() / "Demo.uproject.tmp"));

  const auto backup = *registry::uproject_backup_path(p.string());
  EXPECT_NE(log.find("[Uproject] 📝 Attempting to write UUID to " + p.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[Uproject] 💾 Backup created: " + backup + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[Uproject] ✅ UUID successfully written: " + std::string(kId) + "\n"), std::string::npos) << log;
}

TEST_F(Uproject, ExistingOrlixIsReplacedInPlace) {
  const auto p = project(R"({"A": 1, "Orlix": {"Linked": true, "ProjectId": "old"}, "B": 2})");
  ASSERT_EQ(write(p), UuidWriteOutcome::written());
  const Json j = json_of(p);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The new member stands where the old one stood, between A and B, and is not moved to the end.
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "Orlix", "B"}));
  // The whole Orlix object is replaced and not merged, so "Linked" is gone. The old id, which is
  // no valid UUID, does not stop the write.
  EXPECT_EQ(j["Orlix"], Json::object({{"ProjectId", kId}}));
}

TEST_F(Uproject, WritingTwiceBacksUpTheStampedContent) {
  const std::string original = "{\"EngineAssociation\": \"5.3\"}";
  const auto p = project(original);
  ASSERT_EQ(write(p, "11111111-1111-4111-8111-111111111111"), UuidWriteOutcome::written());
  const fs::path backup = *registry::uproject_backup_path(p.string());
  EXPECT_EQ(test::read_file(backup), original);
  const std::string first = test::read_file(p);
  ASSERT_EQ(write(p, "11111111-1111-4111-8111-111111111111"), UuidWriteOutcome::written());
  // There is one backup per path, and each write overwrites it with the content found just before.
  // After the second write the original text is no longer kept anywhere.
  EXPECT_EQ(test::read_file(backup), first);
  // Writing the same id again counts as written and gives the same bytes, so the layout is stable
  // under repeated rewrites.
  EXPECT_EQ(test::read_file(p), first);
}

TEST_F(Uproject, ReadOnlyWhenNoWriteBit) {
  const std::string original = "{}";
  const auto p = project(original);
  // Takes away every write bit, which is reported as its own outcome and not as a failure.
  fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(write(p), UuidWriteOutcome::read_only());
  EXPECT_NE(log.find("[Uproject] ⚠️ File is read-only: " + p.string() + "\n"), std::string::npos) << log;
  EXPECT_EQ(test::read_file(p), original);
}

TEST_F(Uproject, LockedWhileAnotherHolderHasAnExclusiveLock) {
  const std::string original = "{}";
  const auto p = project(original);
  // The lock belongs to this separate opening of the file, so it conflicts with the writer's even
  // though both are in one process. A read-only descriptor is enough for flock.
  const int fd = ::open(p.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto outcome = write(p);
  EXPECT_EQ(outcome.kind(), UuidWriteOutcome::Kind::Locked) << to_string(outcome);
  EXPECT_TRUE(outcome.message().starts_with("File is locked: ")) << outcome.message();
  EXPECT_EQ(test::read_file(p), original);
  ::close(fd);
  // Closing the descriptor has released the lock, so the same write now succeeds and nothing of
  // the refused attempt stands in its way.
  EXPECT_EQ(write(p), UuidWriteOutcome::written());
}

TEST_F(Uproject, FailedOutcomesLeaveTheFileAsItWas) {
  // Besides the kind and the start of the message, each case checks that the file's bytes are
  // unchanged and that no temporary file is left. A missing file or a folder has no bytes to
  // compare, so that check is skipped for them.
  auto failed_with = [&](const fs::path& p, const std::string& prefix) {
    const std::string before = fs::is_regular_file(p) ? test::read_file(p) : "";
    auto outcome = write(p);
    EXPECT_EQ(outcome.kind(), UuidWriteOutcome::Kind::Failed) << p << " " << to_string(outcome);
    EXPECT_TRUE(outcome.message().starts_with(prefix)) << outcome.message();
    if (fs::is_regular_file(p)) {
      EXPECT_EQ(test::read_file(p), before);
    }
    EXPECT_FALSE(fs::exists(p.parent_path() / (p.stem().string() + ".uproject.tmp")));
  };
  const fs::path missing = dir / "Missing.uproject";
  failed_with(missing, "File not found: " + missing.string());
  failed_with(project("\xEF\xBB\xBF{\"A\": 1}"), "Invalid JSON: ");
  failed_with(project("{\"A\": "), "Invalid JSON: ");
  // An array is valid JSON, but it has no named members, so the id has nowhere to go.
  failed_with(project("[1, 2]"), "Root is not a JSON object");
  failed_with(project("\"text\""), "Root is not a JSON object");
  // The bad byte sits inside an otherwise valid string. The text is checked as UTF-8 before it is
  // parsed, so this is a read error and not a JSON one.
  failed_with(project("{\"A\": \"\xff\"}"), "Cannot read file: ");
  // Absurd nesting is refused instead of exhausting the stack of the writer.
  failed_with(project("{\"A\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}"),
              "Invalid JSON: recursion limit exceeded");
  // Only regular files named .uproject are ever rewritten.
  failed_with(project("{}", "Demo.json"), "Not a .uproject file: ");
  // Only the last extension counts, so a backup copy with .uproject in the middle of its name is
  // refused.
  failed_with(project("{}", "Demo.uproject.bak"), "Not a .uproject file: ");
  fs::create_directories(dir / "Folder.uproject");
  // The name fits, but a folder is not a regular file.
  failed_with(dir / "Folder.uproject", "Not a .uproject file: ");
}

TEST_F(Uproject, ExtensionIsMatchedWithoutRegardToCase) {
  const auto p = project("{}", "Demo.UProject");
  EXPECT_EQ(write(p), UuidWriteOutcome::written());
  EXPECT_EQ(*registry::read_project_uuid(p.string()), kId);
}

TEST_F(Uproject, FailedFlushDeletesTheTemporaryFile) {
  const std::string original = "{\"A\": 1}";
  const auto p = project(original);
  // Acts like a sync call that fails with an I/O error, which a real disk would not do on demand.
  platform::set_file_sync_for_tests([](int) {
    errno = EIO;
    return -1;
  });
  auto outcome = write(p);
  // Cleared straight after the write, because the override would otherwise make later writes in
  // this process fail as well.
  platform::set_file_sync_for_tests(nullptr);
  EXPECT_EQ(outcome.kind(), UuidWriteOutcome::Kind::Failed);
  EXPECT_TRUE(outcome.message().starts_with("Cannot write temp file: ")) << outcome.message();
  EXPECT_FALSE(fs::exists(p.parent_path() / "Demo.uproject.tmp"));
  EXPECT_EQ(test::read_file(p), original);
  // A write that fails at the flush leaves no backup behind either.
  EXPECT_FALSE(fs::exists(*registry::uproject_backup_path(p.string())));
}

TEST_F(Uproject, LinkedTemporaryFileIsNotFollowed) {
  const std::string original = "{}";
  const auto p = project(original);
  const fs::path elsewhere = dir / "elsewhere.txt";
  test::write_file(elsewhere, "keep");
  // Occupies the temporary file's name with a link to a file outside the project folder. Opening
  // it in the ordinary way would write the project text into elsewhere.txt, so the writer must
  // fail instead.
  fs::create_symlink(elsewhere, p.parent_path() / "Demo.uproject.tmp");
  auto outcome = write(p);
  EXPECT_EQ(outcome.kind(), UuidWriteOutcome::Kind::Failed);
  EXPECT_TRUE(outcome.message().starts_with("Cannot write temp file: ")) << outcome.message();
  EXPECT_EQ(test::read_file(elsewhere), "keep");
  EXPECT_EQ(test::read_file(p), original);
}

TEST_F(Uproject, ModeIsKept) {
  const auto p = project("{}");
  // Mode 0604 is an unusual choice on purpose: a newly created file would hardly get it by
  // default, so finding it afterwards shows that it was carried over.
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ASSERT_EQ(write(p), UuidWriteOutcome::written());
  EXPECT_EQ(mode_of(p), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
}

TEST_F(Uproject, SymlinkKeepsItsLinkAndTheTargetItsMode) {
  const fs::path real = dir / "Store" / "Demo.uproject";
  test::write_file(real, "{\"EngineAssociation\": \"5.3\"}");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path link = dir / "Projects" / "Demo" / "Demo.uproject";
  fs::create_directories(link.parent_path());
  fs::create_symlink(real, link);

  ASSERT_EQ(write(link), UuidWriteOutcome::written()) << log;
  // Replacing the path the caller gave would turn the link into a regular file and leave the real
  // one without an id. The write has to land in the target, with the link untouched.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), real);
  EXPECT_EQ(*registry::read_project_uuid(real.string()), kId);
  EXPECT_EQ(mode_of(real), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(fs::exists(link.parent_path() / "Demo.uproject.tmp"));
  // Both folders are checked, since the temporary file could have been made beside the link or
  // beside its target.
  EXPECT_FALSE(fs::exists(real.parent_path() / "Demo.uproject.tmp"));
  // The backup is named after the path as the caller gave it.
  EXPECT_TRUE(fs::exists(*registry::uproject_backup_path(link.string())));
}

TEST_F(Uproject, ConcurrentWritersLeaveOneValidId) {
  const auto p = project(fixture("golden_input.uproject"));
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(registry::new_project_uuid());
  // Every slot starts as a failure, so a thread that never stored its result would be noticed.
  std::vector<UuidWriteOutcome> outcomes(8, UuidWriteOutcome::failed("not run"));
  // One capture surrounds all the threads. The fixture's write() cannot be used here, because each
  // call would start a capture of its own.
  testing::internal::CaptureStdout();
  {
    // The threads join when this vector goes out of scope, so the inner block must end before the
    // capture is closed and the outcomes are read. Each thread stores into its own slot and needs
    // no lock for that.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] { outcomes[i] = registry::write_project_uuid(p.string(), ids[i]); });
  }
  testing::internal::GetCapturedStdout();
  // All eight must succeed: a writer that meets another one has to wait its turn and not answer
  // Locked.
  for (const auto& o : outcomes) EXPECT_EQ(o, UuidWriteOutcome::written()) << to_string(o);

  const std::string text = test::read_file(p);
  const Json j = Json::parse(text);
  std::size_t orlix_members = 0;
  // Counts the member in the raw text, as a parsed object could not show that it was written
  // twice.
  for (std::size_t at = 0; (at = text.find("\"Orlix\"", at)) != std::string::npos; ++at) ++orlix_members;
  EXPECT_EQ(orlix_members, 1u);
  const std::string id = j["Orlix"]["ProjectId"];
  // Which writer comes last is open, so any of the eight ids will do, as long as it is whole.
  EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
  EXPECT_EQ(j["Orlix"].size(), 1u);
  EXPECT_FALSE(fs::exists(p.parent_path() / "Demo.uproject.tmp"));
}

TEST(UprojectOutcome, TextForm) {
  // Only Locked and Failed carry a message, shown in parentheses; the other two are the bare name.
  EXPECT_EQ(to_string(UuidWriteOutcome::written()), "Written");
  EXPECT_EQ(to_string(UuidWriteOutcome::locked("x")), "Locked(x)");
  EXPECT_EQ(to_string(UuidWriteOutcome::read_only()), "ReadOnly");
  EXPECT_EQ(to_string(UuidWriteOutcome::failed("y")), "Failed(y)");
}
