// Folders reached by descriptor: what a link on the way does to an open, a make and a removal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dir_fd.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// Lists entries relative to the root, so expectations can be short names. The iterator does not
// descend into folder links by default, so a link appears as one entry and its target's content
// stays out.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

TEST(DirFd, ALinkOrAFileOnTheWayIsRefusedByOpenAndMake) {
  test::TempDir dir;
  fs::create_directories(dir / "base" / "real" / "inner");
  fs::create_directories(dir / "outside" / "inner");
  fs::create_directory_symlink(dir / "outside", dir / "base" / "linked");
  test::write_file(dir / "base" / "file", "x");
  // Every open and make below starts from this descriptor, with the rest of the way given as
  // single names.
  auto base = platform::open_dir(dir / "base");
  ASSERT_TRUE(base) << base.error().message();

  const struct {
    std::vector<std::string> components;
    std::errc open;  // errc{} when it opens
  } cases[] = {
      {{"real", "inner"}, std::errc{}},
      {{}, std::errc{}},
      {{"linked"}, std::errc::too_many_symbolic_link_levels},
      {{"linked", "inner"}, std::errc::too_many_symbolic_link_levels},
      {{"file", "inner"}, std::errc::not_a_directory},
      {{"real", ".."}, std::errc::invalid_argument},
      {{"real/inner"}, std::errc::invalid_argument},
      {{"gone"}, std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.components.empty() ? "(none)" : c.components.back());
    // An empty list of components opens the base folder itself. A component must be one plain
    // name: `..` would climb out, and `real/inner` would hide a step from the check made on each
    // component.
    auto opened = platform::open_dirs_at(base->get(), c.components);
    if (c.open == std::errc{}) {
      EXPECT_TRUE(opened);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), c.open) << opened.error().message();
    }
    // The missing folder is left out because making differs from opening there: it would create
    // `gone` and succeed.
    if (c.open != std::errc::no_such_file_or_directory) {
      auto made = platform::make_dirs_at(base->get(), c.components);
      EXPECT_EQ(made.has_value(), c.open == std::errc{});
    }
  }
  // Making goes through missing folders only.
  const std::vector<std::string> fresh{"new", "deeper"};
  auto made = platform::make_dirs_at(base->get(), fresh);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(dir / "base" / "new" / "deeper"));
  // The refused calls left nothing behind the link: the outside folder holds just what the test
  // put there.
  EXPECT_EQ(tree(dir / "outside"), (std::set<std::string>{"inner"}));
  // A path through the descriptor names an entry of that folder.
  test::write_file(platform::path_through(made->get(), "x.txt"), "through");
  EXPECT_EQ(test::read_file(dir / "base" / "new" / "deeper" / "x.txt"), "through");
}

TEST(DirFd, RemovingATreeRemovesLinksInsideItWithoutFollowingThem) {
  test::TempDir dir;
  const fs::path victim = dir / "base" / "victim";
  test::write_file(dir / "outside" / "keep.txt", "mine");
  test::write_file(victim / "a" / "b" / "c.txt", "x");
  test::write_file(victim / "top.txt", "x");
  // Links sit at two depths, to a folder, to a file and to nothing, so following one at either
  // level would show up as a loss outside.
  fs::create_directory_symlink(dir / "outside", victim / "a" / "to-outside");
  fs::create_symlink(dir / "outside" / "keep.txt", victim / "file-link");
  fs::create_symlink(dir / "gone", victim / "dangling");
  // A FIFO is neither file nor folder, and a plain open for reading blocks until a writer comes,
  // so a removal that opened entries that way would hang here.
  ASSERT_EQ(::mkfifo((victim / "fifo").c_str(), 0644), 0);
  auto base = platform::open_dir(dir / "base");
  ASSERT_TRUE(base);

  ASSERT_TRUE(platform::remove_tree_at(base->get(), "victim"));
  // symlink_status looks at the entry itself, whereas a plain existence test follows links and
  // would report a leftover dangling link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
  EXPECT_EQ(tree(dir / "outside"), (std::set<std::string>{"keep.txt"}));
  // Gone already, a file, a link to a folder: each one entry.
  EXPECT_TRUE(platform::remove_tree_at(base->get(), "victim"));
  test::write_file(dir / "base" / "plain", "x");
  fs::create_directory_symlink(dir / "outside", dir / "base" / "link");
  EXPECT_TRUE(platform::remove_tree_at(base->get(), "plain"));
  EXPECT_TRUE(platform::remove_tree_at(base->get(), "link"));
  EXPECT_TRUE(fs::is_empty(dir / "base"));
  EXPECT_EQ(tree(dir / "outside"), (std::set<std::string>{"keep.txt"}));
}

// A folder inside the tree being removed is exchanged with a link to a folder outside, again
// and again: the outside folder keeps everything.
TEST(DirFd, RemovingATreeWhileAFolderInsideIsExchangedForALinkStaysInside) {
  test::TempDir dir;
  for (int i = 0; i < 100; ++i) test::write_file(dir / "outside" / std::to_string(i), "mine");
  // Whether an exchange hits the critical moment is a matter of timing, so rounds are repeated for
  // a second instead of trusting a single try.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < until) {
    const fs::path victim = dir / "base" / "victim";
    for (int i = 0; i < 100; ++i) test::write_file(victim / "swapped" / std::to_string(i), "x");
    fs::create_directory_symlink(dir / "outside", victim / "decoy");
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
      // The exchange is atomic, so both names stay present while the folder and the link trade
      // places. Its result is ignored, because it fails once the removal has taken either name,
      // and the thread just spins until told to stop.
      const fs::path a = victim / "swapped", b = victim / "decoy";
      while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
    auto base = platform::open_dir(dir / "base");
    ASSERT_TRUE(base);
    // An attempt may fail when a folder turns into a link under it, so it is repeated up to 50
    // times. Complete removal is not demanded here, just that nothing outside is touched.
    for (int attempt = 0; attempt < 50 && fs::exists(fs::symlink_status(victim)); ++attempt)
      (void)platform::remove_tree_at(base->get(), "victim");
    stop = true;
    // The thread uses `victim` and `stop` by reference, so it must end before they go out of scope
    // and before the cleanup below walks the same folder.
    swapper.join();
    if (fs::exists(fs::symlink_status(victim))) fs::remove_all(victim);  // by the test, links not followed
    ++rounds;
  }
  EXPECT_GT(rounds, 1);
  // All 100 files must still be there: a single removal through the link lowers the count.
  EXPECT_EQ(tree(dir / "outside").size(), 100u);
}

}  // namespace
