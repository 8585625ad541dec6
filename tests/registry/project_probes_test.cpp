/*
 * Checks how paths are classified: whether a project can be reached, which drive a path lies on
 * and whether that drive is there, and whether a path or its attribute bits point to cloud
 * storage. Most of the checks are tables of cases run in a loop, over real temporary folders or
 * plain strings. Drive answers depend on the mounts in force, so a FakeMounts object has to stay
 * alive while drive_letter_of and is_drive_available run. The drive that the first names is handed
 * to the second, which is asked only if there is one.
 */
#include <gtest/gtest.h>

#include "fake_mounts.hpp"
#include "registry/project_probes.hpp"
#include "temp_env.hpp"

using namespace orlix;
using registry::drive_letter_of;
using registry::is_cloud_placeholder;
using registry::is_cloud_placeholder_attributes;
using registry::is_drive_available;
using registry::is_likely_cloud_path;
using registry::is_project_path_accessible;

TEST(ProjectProbes, Accessibility) {
  test::TempDir dir;
  test::write_file(dir / "A" / "A.UPROJECT", "{}");
  test::write_file(dir / "B" / "B.uproject", "{}");
  std::filesystem::create_directories(dir / "x.uproject");
  std::filesystem::create_directories(dir / "Empty");
  struct Case {
    std::filesystem::path path;
    bool accessible;
  };
  const Case cases[] = {
      {dir / "A" / "A.UPROJECT", true},  // extension in capitals
      {dir / "B" / "B.uproject", true},
      {dir / "x.uproject", false},  // a folder named like a project file
      {dir / "B", true},            // a folder holding a project file
      {dir / "Empty", false},
      {dir / "missing.uproject", false},
      {dir.path(), true},  // holds x.uproject (entries count whether file or not)
  };
  for (const auto& c : cases) EXPECT_EQ(is_project_path_accessible(c.path.string()), c.accessible) << c.path;
}

TEST(ProjectProbes, DrivesOfWindowsAndPosixPaths) {
  // Drives are told from this list together with the shape of the path. /media/ann/GONE and
  // /mnt/old are not listed, yet they are still named as drives, because drives are mounted below
  // /media and /mnt; being absent from the list is what makes them unavailable.
  test::FakeMounts mounts({"/", "/work", "/media/ann/USB", "/mnt/data"});
  struct Case {
    std::string path;
    // With nullopt here, the available field of the row is never compared.
    std::optional<std::string> drive;
    bool available;
  };
  const Case cases[] = {
      {"c:\\Projects\\A.uproject", "C", false},  // no drive roots here
      {"Q:\\A.uproject", "Q", false},
      {"\\\\server\\share\\A.uproject", "UNC", true},
      {"//server/share/A.uproject", std::nullopt, false},
      {"relative/A.uproject", std::nullopt, false},
      {"/home/u/A.uproject", std::nullopt, false},  // on the root file system
      {"/work/p/A.uproject", "/work", true},
      {"/media/ann/USB/p/A.uproject", "/media/ann/USB", true},
      {"/media/ann/GONE/p/A.uproject", "/media/ann/GONE", false},  // unplugged
      {"/mnt/data/A.uproject", "/mnt/data", true},
      {"/mnt/old/A.uproject", "/mnt/old", false},
  };
  for (const auto& c : cases) {
    auto drive = drive_letter_of(c.path);
    EXPECT_EQ(drive, c.drive) << c.path;
    if (drive) {
      EXPECT_EQ(is_drive_available(*drive), c.available) << c.path;
    }
  }
}

TEST(ProjectProbes, CloudWordsAndPlaceholders) {
  for (std::string p :
       {"D:\\Dropbox\\x", "/home/u/OneDrive/x", "/x/Google Drive/y", "/x/iCloud/y", "/x/Box Sync/y", "/x/Megascans/y"})
    EXPECT_TRUE(is_likely_cloud_path(p)) << p;
  EXPECT_FALSE(is_likely_cloud_path("/home/u/Projects/Game/Game.uproject"));
  EXPECT_TRUE(is_cloud_placeholder_attributes(0x1000));
  EXPECT_TRUE(is_cloud_placeholder_attributes(0x40000));
  // The extra bit 0x20 must not hide the placeholder bit, so the mask is tested for a bit and not
  // for an equal value. The next case, 0x21, holds none of the three bits and is refused.
  EXPECT_TRUE(is_cloud_placeholder_attributes(0x400000 | 0x20));
  EXPECT_FALSE(is_cloud_placeholder_attributes(0x20 | 0x1));
  EXPECT_FALSE(is_cloud_placeholder("/home/u/x.uproject"));
}

// The folders where drives are mounted may also hold ordinary folders of the file system around
// them: a project there is on no drive of its own, not on an unplugged one.
TEST(ProjectProbes, OrdinaryFolderWhereDrivesAreMountedIsNoDrive) {
  test::TempDir base;
  // The base is shared by the whole process and has to go back to "/" at the end, since other
  // tests use literal /media and /mnt paths. A failed EXPECT still reaches that reset; an ASSERT
  // would return before it.
  registry::testing::set_mount_folders_base(base.path().string());
  const std::string usb = (base / "media/ann/USB").string();
  test::FakeMounts mounts({"/", usb});
  test::write_file(base / "mnt/plain/Game/Game.uproject", "{}");
  test::write_file(base / "media/ann/USB/Game/Game.uproject", "{}");
  // An existing but empty folder reads as a mount point with nothing mounted, so it is a drive
  // that is away. mnt/plain has contents and is not in the mount list, so it is no drive at all.
  std::filesystem::create_directories(base / "mnt/empty");
  struct Case {
    std::string path;
    std::optional<std::string> drive;
    bool available;
  };
  const Case cases[] = {
      {(base / "mnt/plain/Game/Game.uproject").string(), std::nullopt, false},
      {(base / "media/ann/USB/Game/Game.uproject").string(), usb, true},
      {(base / "mnt/empty/Game/Game.uproject").string(), (base / "mnt/empty").string(), false},            // unmounted
      {(base / "media/ann/GONE/Game/Game.uproject").string(), (base / "media/ann/GONE").string(), false},  // unplugged
  };
  for (const auto& c : cases) {
    auto drive = drive_letter_of(c.path);
    EXPECT_EQ(drive, c.drive) << c.path;
    if (drive) {
      EXPECT_EQ(is_drive_available(*drive), c.available) << c.path;
    }
  }
  // Having no drive does not make a project unreachable: the file itself decides.
  EXPECT_TRUE(is_project_path_accessible((base / "mnt/plain/Game/Game.uproject").string()));
  registry::testing::set_mount_folders_base("/");
}
