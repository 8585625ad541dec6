/*
 * Runs one table of path texts through five checks that recognise Windows path forms by their
 * spelling alone, so the expected answers for a path stand side by side.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "paths/windows_form.hpp"

using namespace orlix;

TEST(WindowsForm, DriveLettersAndShares) {
  struct Case {
    std::string_view path;
    bool drive_letter;
    // True for a letter and a colon with nothing after them, so `Z:` passes and `z:x` does not.
    bool bare_drive;
    bool share;
    // The first character when a colon follows it, whether or not it is a letter. It is cut by
    // character and not by byte, so `é:` gives both bytes of `é`.
    std::optional<std::string_view> prefix;
  };
  const Case cases[] = {
      {"C:\\Projects\\A.uproject", true, false, false, "C"},
      {"c:/Projects", true, false, false, "c"},
      {"Z:", true, true, false, "Z"},
      {"z:x", true, false, false, "z"},
      {"C", false, false, false, std::nullopt},
      {"1:\\x", false, false, false, "1"},                // no letter, still the drive a path claims
      {"\xC3\xA9:\\x", false, false, false, "\xC3\xA9"},  // a two-byte first character
      {"\xC3\xA9\\x", false, false, false, std::nullopt},
      {":\\x", false, false, false, std::nullopt},
      {"\\\\server\\share\\A.uproject", false, false, true, std::nullopt},
      {"\\\\?\\C:\\x", false, false, true, std::nullopt},
      {"//server/share", false, false, false, std::nullopt},
      {"/home/u/A.uproject", false, false, false, std::nullopt},
      {"", false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::starts_with_drive_letter(c.path), c.drive_letter) << c.path;
    EXPECT_EQ(paths::is_bare_drive(c.path), c.bare_drive) << c.path;
    EXPECT_EQ(paths::is_share_form(c.path), c.share) << c.path;
    // Not a column of its own: a path is Windows style exactly when it starts with a drive letter
    // or has the share form.
    EXPECT_EQ(paths::is_windows_style(c.path), c.drive_letter || c.share) << c.path;
    EXPECT_EQ(paths::drive_prefix(c.path), c.prefix) << c.path;
  }
}
