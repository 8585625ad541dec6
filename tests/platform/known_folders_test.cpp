/*
 * Checks the order in which the per-user data folder is chosen from the environment, and that the
 * resource folder is where the test program itself lies.
 */
#include <gtest/gtest.h>

#include "platform/known_folders.hpp"
#include "temp_env.hpp"

using namespace orlix;

TEST(KnownFolders, LocalAppDataFallsBackInOrder) {
  test::TempDir dir;
  {
    test::ScopedEnv a("LOCALAPPDATA", (dir / "lad").string());
    test::ScopedEnv x("XDG_DATA_HOME", (dir / "xdg").string());
    EXPECT_EQ(*platform::local_app_data_dir(), dir / "lad");
    auto orlix = platform::orlix_data_dir();
    ASSERT_TRUE(orlix);
    EXPECT_EQ(*orlix, dir / "lad" / "Orlix");
    // Asking for the Orlix folder also creates it; the test never makes it.
    EXPECT_TRUE(std::filesystem::is_directory(*orlix));
  }
  {
    test::ScopedEnv a("LOCALAPPDATA", "relative/path");  // not absolute: ignored
    test::ScopedEnv x("XDG_DATA_HOME", (dir / "xdg").string());
    EXPECT_EQ(*platform::local_app_data_dir(), dir / "xdg");
  }
  {
    // An empty value counts as unset, so the choice falls through both variables to the default
    // below HOME.
    test::ScopedEnv a("LOCALAPPDATA", "");
    test::ScopedEnv x("XDG_DATA_HOME", "");
    test::ScopedEnv h("HOME", (dir / "home").string());
    EXPECT_EQ(*platform::local_app_data_dir(), dir / "home" / ".local" / "share");
  }
}

TEST(KnownFolders, ResourceFolderIsTheExecutablesFolder) {
  auto dir = platform::resource_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(std::filesystem::exists(*dir / "test_platform"));
}
