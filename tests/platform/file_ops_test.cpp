#include <gtest/gtest.h>

#include <filesystem>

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
      {dir / "file", true, true},
      {dir / "folder", true, true},
      {dir / "link", true, true},
      {dir / "dangling", false, true},
      {dir / "missing", false, false},
      {dir / "file" / "below", false, false},  // a file is no folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::metadata_readable(c.path), c.target) << c.path;
    EXPECT_EQ(platform::entry_metadata_readable(c.path), c.entry) << c.path;
  }
}
