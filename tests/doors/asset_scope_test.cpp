/*
 * Builds a small tree of real files, folders and symbolic links in a temporary directory and asks
 * one scope for paths through it, comparing status codes. A served path must also yield the file's
 * bytes and its content type, read through the file the answer holds open. The scope is shared by
 * all the cases and by the last check, which relies on a folder allowed at the start.
 */
#include <gtest/gtest.h>

#include "doors/asset_scope.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// The bytes an answer's opened file holds.
std::string content_of(const doors::AssetResponse& answer) {
  // The marker texts differ from any expected content, so a missing file or a short read fails the
  // comparison with its cause in the message.
  if (!answer.file) return "<no file>";
  std::string out(answer.file->size(), '\0');
  auto n = answer.file->read_at(0, out.data(), out.size());
  return n && *n == out.size() ? out : "<short read>";
}

}  // namespace

TEST(AssetScope, OnlyPicturesInsideAllowedFoldersOnTheirRealPath) {
  test::TempDir dir;
  const auto link_data = dir / "Game" / "OrlixLinkData";
  test::write_file(link_data / "Meshes" / "chair.png", "PNG");
  test::write_file(link_data / "chair.json", "{}");
  // Named as a picture, so its extension cannot be what gets it refused.
  test::write_file(dir / "secret" / "key.png", "SECRET");
  test::write_file(dir / "Game" / "Game.uproject", "{}");
  // Both links lie inside the allowed folder by name; only resolving them shows the target
  // outside.
  fs::create_symlink(dir / "secret" / "key.png", link_data / "escape.png");
  fs::create_directory_symlink(dir / "secret", link_data / "secret-dir");

  doors::AssetScope scope;
  scope.allow_dir(link_data);
  scope.allow_dir(dir / "Later" / "OrlixLinkData");  // does not exist yet

  struct Case {
    fs::path path;
    int status;
  };
  const Case cases[] = {
      {link_data / "Meshes" / "chair.png", 200},
      {link_data / "Meshes" / ".." / "Meshes" / "chair.png", 200},
      {link_data / ".." / ".." / "secret" / "key.png", 403},  // `..` out of the folder
      {link_data / "escape.png", 403},                        // symbolic link out of the folder
      {link_data / "secret-dir" / "key.png", 403},
      {link_data / "chair.json", 403},  // not a picture
      {dir / "secret" / "key.png", 403},
      {link_data / "missing.png", 404},
      {dir / "secret" / "missing.png", 403},  // says nothing of other folders
      {"relative/chair.png", 403},
      {dir / "Game" / "Game.uproject", 403},
  };
  for (const auto& c : cases) {
    auto answer = scope.serve(c.path.string());
    EXPECT_EQ(answer.status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(content_of(answer), "PNG");
      EXPECT_EQ(answer.content_type, "image/png");
    }
  }
  // A folder allowed before it existed is readable once it appears.
  test::write_file(dir / "Later" / "OrlixLinkData" / "a.jpg", "JPG");
  // No second `allow_dir` comes before this, so the early one must still hold.
  EXPECT_EQ(scope.serve((dir / "Later" / "OrlixLinkData" / "a.jpg").string()).status, 200);
}
