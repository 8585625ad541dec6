#include <gtest/gtest.h>

#include "platform/known_folders.hpp"
#include "temp_env.hpp"

using namespace orlix;

TEST(KnownFolders, LocalAppDataFallsBackInOrder) {
  testing::TempDir dir;
  {
    testing::ScopedEnv a("LOCALAPPDATA", (dir / "lad").string());
    testing::ScopedEnv x("XDG_DATA_HOME", (dir / "xdg").string());
    EXPECT_EQ(*platform::local_app_data_dir(), dir / "lad");
    auto orlix = platform::orlix_data_dir();
    ASSERT_TRUE(orlix);
    EXPECT_EQ(*orlix, dir / "lad" / "Orlix");
    EXPECT_TRUE(std::filesystem::is_directory(*orlix));
  }
  {
    testing::ScopedEnv a("LOCALAPPDATA", "relative/path");  // not absolute: ignored
    testing::ScopedEnv x("XDG_DATA_HOME", (dir / "xdg").string());
    EXPECT_EQ(*platform::local_app_data_dir(), dir / "xdg");
  }
  {
    testing::ScopedEnv a("LOCALAPPDATA", "");
    testing::ScopedEnv x("XDG_DATA_HOME", "");
    testing::ScopedEnv h("HOME", (dir / "home").string());
    EXPECT_EQ(*platform::local_app_data_dir(), dir / "home" / ".local" / "share");
  }
}
