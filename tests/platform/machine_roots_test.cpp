/*
 * Builds the machine's folder roots from a made-up home and compares the derived paths, first with
 * defaults, then with XDG and Wine settings, then with unusable values. The roots are read from
 * the environment on each call, so from_environment() has to run again after a change. Env undoes
 * the changes when the test ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/machine_roots.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// Sets variables for one test and puts them back afterwards.
class Env {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    // The old value is copied because setenv may invalidate the pointer from getenv. An empty
    // optional records a variable that was not set, as opposed to one set to nothing.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~Env() {
    // Undone in reverse, because a variable can be set several times, as XDG_CONFIG_HOME is below.
    // The first saved value, the original, is then restored last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(MachineRoots, FromAFakeHomeWithAndWithoutXdgAndWine) {
  test::TempDir home;
  Env env;
  env.set("HOME", home.path().string());
  env.set("USER", "ann");
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("WINEPREFIX", std::nullopt);
  auto r = platform::MachineRoots::from_environment();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->xdg_config, home.path() / ".config");
  EXPECT_EQ(*r->documents, home.path() / "Documents");
  EXPECT_EQ(r->local_app_data(), home.path() / ".wine/drive_c/users/ann/AppData/Local");
  EXPECT_EQ(r->roaming_app_data(), home.path() / ".wine/drive_c/users/ann/AppData/Roaming");
  EXPECT_EQ(r->program_data(), home.path() / ".wine/drive_c/ProgramData");
  EXPECT_EQ(r->onedrive_projects(), home.path() / "OneDrive/Documents/Unreal Projects");

  fs::create_directories(home.path() / "cfg");
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // roots are read again.
  std::ofstream(home.path() / "cfg" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                        << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  env.set("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  env.set("WINEPREFIX", (home.path() / "pfx").string());
  r = platform::MachineRoots::from_environment();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->native_unreal_config(), home.path() / "cfg/Epic/UnrealEngine");
  EXPECT_EQ(*r->unreal_projects(), home.path() / "Dokumente/Unreal Projects");
  EXPECT_EQ(r->local_app_data(), home.path() / "pfx/drive_c/users/ann/AppData/Local");

  // Relative values are not places.
  env.set("WINEPREFIX", "pfx");
  env.set("XDG_CONFIG_HOME", "cfg");
  r = platform::MachineRoots::from_environment();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->wine_prefix, home.path() / ".wine");
  EXPECT_EQ(r->xdg_config, home.path() / ".config");
}

}  // namespace
