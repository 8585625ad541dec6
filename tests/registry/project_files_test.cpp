/*
 * Checks the file helpers behind project registration: reading text, cleaning JSON text before it
 * is parsed, deciding whether a link-data folder has content, and finding a preview image. Every
 * test but the last two sections of path edge cases builds its state step by step, adding or
 * removing one file and asking again, so the order of the steps is part of what is checked.
 */
#include <gtest/gtest.h>

#include "registry/project_files.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

TEST(ProjectFiles, ReadTextFileWantsUtf8) {
  test::TempDir dir;
  test::write_file(dir / "a.txt", "héllo\r\n");
  EXPECT_EQ(registry::read_text_file((dir / "a.txt").string()), "héllo\r\n");
  test::write_file(dir / "big.txt", std::string(100000, 'x'));
  EXPECT_EQ(registry::read_text_file((dir / "big.txt").string())->size(), 100000u);
  // These six bytes are UTF-16 with its byte order mark. 0xFF cannot occur in UTF-8, so the whole
  // file is refused.
  test::write_file(dir / "utf16.txt", std::string("\xFF\xFE{\0}\0", 6));
  EXPECT_EQ(registry::read_text_file((dir / "utf16.txt").string()), std::nullopt);
  EXPECT_EQ(registry::read_text_file((dir / "missing.txt").string()), std::nullopt);
  // A directory cannot be read as text and gives the same answer as a missing file.
  EXPECT_EQ(registry::read_text_file(dir.path().string()), std::nullopt);
}

TEST(ProjectFiles, CleanJsonTextDropsControlCharacters) {
  // Tabs become spaces, inside strings too, while carriage returns and line feeds vanish.
  EXPECT_EQ(registry::clean_json_text("{\r\n\t\"A\":\t\"x\ty\"\r\n}\n"), "{ \"A\": \"x y\"}");
  // The literal is split because a hex escape would otherwise swallow the next letter: c, d, e and
  // f are all hex digits. The length of 13 keeps the embedded zero byte. The two-byte controls
  // U+0085 and U+009F go as a whole, leaving no stray byte.
  EXPECT_EQ(registry::clean_json_text(std::string("a\0b\x1f"
                                                  "c\x7f"
                                                  "d\xC2\x85"
                                                  "e\xC2\x9F"
                                                  "f",
                                                  13)),
            "abcdef");
  // Characters outside the control ranges and escape sequences stay.
  EXPECT_EQ(registry::clean_json_text("\"a\\nb\" é \xC2\xA0 € \xC2\xA9"), "\"a\\nb\" é \xC2\xA0 € \xC2\xA9");
}

TEST(ProjectFiles, LinkDataContent) {
  test::TempDir dir;
  const fs::path link = dir / "OrlixLinkData";
  EXPECT_FALSE(registry::link_data_has_content(link.string()));
  test::write_file(dir / "file", "x");
  EXPECT_FALSE(registry::link_data_has_content((dir / "file").string()));
  fs::create_directories(link);
  EXPECT_FALSE(registry::link_data_has_content(link.string()));
  test::write_file(link / "orlix_id.json", "{}");
  test::write_file(link / "export.tmp", "");
  test::write_file(link / ".tmp", "");
  EXPECT_FALSE(registry::link_data_has_content(link.string()));

  // An empty folder is enough to count as content.
  fs::create_directories(link / "Meshes");
  EXPECT_TRUE(registry::link_data_has_content(link.string()));
  fs::remove(link / "Meshes");
  // The ignored names are compared with letter case. Each odd file is removed before the next is
  // made, so the answer rests on one file at a time.
  test::write_file(link / "ORLIX_ID.JSON", "{}");
  EXPECT_TRUE(registry::link_data_has_content(link.string()));
  fs::remove(link / "ORLIX_ID.JSON");
  // Without the dot this is an ordinary name, whereas a file called just .tmp was ignored above.
  test::write_file(link / "tmp", "");
  EXPECT_TRUE(registry::link_data_has_content(link.string()));
  fs::remove(link / "tmp");
  test::write_file(link / "export.TMP", "");
  EXPECT_TRUE(registry::link_data_has_content(link.string()));
}

// Files are added from the lowest rank upwards, so each new one must take over. An image named
// after the project beats the saved screenshot, and png comes before jpg, which comes before jpeg.
TEST(ProjectFiles, PreviewCandidatesInOrder) {
  test::TempDir dir;
  const fs::path project = dir / "Demo" / "Demo.uproject";
  test::write_file(project, "{}");
  const auto preview = [&] { return registry::find_project_preview(project.string()); };

  EXPECT_EQ(preview(), std::nullopt);
  test::write_file(dir / "Demo" / "Saved" / "AutoScreenshot.jpeg", "x");
  EXPECT_EQ(preview(), (dir / "Demo" / "Saved" / "AutoScreenshot.jpeg").string());
  test::write_file(dir / "Demo" / "Saved" / "AutoScreenshot.png", "x");
  EXPECT_EQ(preview(), (dir / "Demo" / "Saved" / "AutoScreenshot.png").string());
  test::write_file(dir / "Demo" / "Demo.jpg", "x");
  EXPECT_EQ(preview(), (dir / "Demo" / "Demo.jpg").string());
  // The lower-ranked jpeg must not displace the jpg; it is found once the jpg is removed.
  test::write_file(dir / "Demo" / "Demo.jpeg", "x");
  EXPECT_EQ(preview(), (dir / "Demo" / "Demo.jpg").string());
  fs::remove(dir / "Demo" / "Demo.jpg");
  EXPECT_EQ(preview(), (dir / "Demo" / "Demo.jpeg").string());
  test::write_file(dir / "Demo" / "Demo.png", "x");
  EXPECT_EQ(preview(), (dir / "Demo" / "Demo.png").string());
}

// Expects a file system that tells letter case apart, where neither name matches a candidate.
TEST(ProjectFiles, PreviewLetterCaseIsTheFileSystems) {
  test::TempDir dir;
  const fs::path project = dir / "Demo" / "Demo.uproject";
  test::write_file(project, "{}");
  test::write_file(dir / "Demo" / "Demo.PNG", "x");
  test::write_file(dir / "Demo" / "saved" / "autoscreenshot.png", "x");
  EXPECT_EQ(registry::find_project_preview(project.string()), std::nullopt);
}

TEST(ProjectFiles, PreviewNeedsAFileName) {
  EXPECT_EQ(registry::find_project_preview(""), std::nullopt);
  EXPECT_EQ(registry::find_project_preview("/"), std::nullopt);
  // A name that is not valid UTF-8 gives no preview rather than an error.
  EXPECT_EQ(registry::find_project_preview("/tmp/\xff.uproject"), std::nullopt);
}
