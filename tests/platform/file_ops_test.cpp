#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "platform/file_ops.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

// The two existence tests part at links: a link whose target is gone is no file to read,
// yet an entry that a move or a replace must not overwrite unseen.
TEST(MetadataReadable, FollowsLinksOrLooksAtTheEntryItself) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    fs::path path;
    bool target;
    bool entry;
  };
  const Case cases[] = {
      {dir / "file", true, true},      {dir / "folder", true, true},
      {dir / "link", true, true},      {dir / "dangling", false, true},
      {dir / "missing", false, false}, {dir / "file" / "below", false, false},  // a file is no folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::metadata_readable(c.path), c.target) << c.path;
    EXPECT_EQ(platform::entry_metadata_readable(c.path), c.entry) << c.path;
  }
}

// ----- The durable replace and the owner it is asked to keep ----------------------------------

namespace {

// The two forms of the replace: the new content as bytes, or made by a fill.
struct ReplaceForm {
  const char* name;
  std::function<std::expected<void, platform::ReplaceFailure>(const fs::path& target, const fs::path& temp,
                                                              const platform::ReplaceOptions& options)>
      replace;
};
const ReplaceForm kForms[] = {
    {"bytes",
     [](const fs::path& target, const fs::path& temp, const platform::ReplaceOptions& options) {
       return platform::replace_file_durably(target, temp, "new", fs::perms(0664), options);
     }},
    {"fill",
     [](const fs::path& target, const fs::path& temp, const platform::ReplaceOptions& options) {
       const platform::FillTemp fill = [](const fs::path& p) -> std::expected<void, std::string> {
         test::write_file(p, "new");
         fs::permissions(p, fs::perms(0664));
         return {};
       };
       return platform::replace_file_durably(target, temp, fill, options);
     }},
};

constexpr uid_t kNobody = 65534;

}  // namespace

TEST(DurableReplace, NewFileGetsTheOwnerAskedFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  for (const ReplaceForm& form : kForms) {
    SCOPED_TRACE(form.name);
    test::TempDir dir;
    test::write_file(dir / "file", "old");
    auto replaced = form.replace(dir / "file", dir / "file.tmp", {.owner = platform::FileOwner{4242, 4343}});
    ASSERT_TRUE(replaced) << replaced.error().message;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "file").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(test::read_file(dir / "file"), "new");
  }
}

// A process that may not give files away fails at the owner stage, before the target is
// touched, so that its caller can choose another way (the `.uproject` writer rewrites in place).
TEST(DurableReplace, OwnerThatCannotBeGivenFailsAtItsOwnStageAndLeavesTheTarget) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const ReplaceForm& form : kForms) {
    SCOPED_TRACE(form.name);
    test::TempDir dir;
    test::write_file(dir / "file", "old");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    EXPECT_EXIT(
        {
          if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) std::_Exit(3);
          auto replaced = form.replace(dir / "file", dir / "file.tmp", {.owner = platform::FileOwner{0, 0}});
          if (replaced) std::_Exit(1);
          std::fprintf(stderr, "%s\n",
                       replaced.error().stage == platform::ReplaceFailure::Stage::Owner ? "owner" : "other");
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "owner");
    EXPECT_EQ(test::read_file(dir / "file"), "old");
    EXPECT_FALSE(fs::exists(dir / "file.tmp"));
  }
}
