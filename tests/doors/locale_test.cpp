// Letter case under the locale the window's toolkit sets at start-up. A Turkish locale is the
// hard one: there the C library lower-cases 'I' to a dotless i (and, in UTF-8, leaves it as it
// is), so folding that follows the locale misses ".GIF", "AUTHORIZATION" and "ONEDRIVE".
#include <gtest/gtest.h>

#include <clocale>
#include <cctype>
#include <cstdlib>
#include <thread>

#include "doors/asset_scope.hpp"
#include "doors/serve.hpp"
#include "raw_http.hpp"
#include "registry/project_probes.hpp"
#include "temp_env.hpp"
#include "util/uuid.hpp"

using namespace orlix;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Builds tr_TR.UTF-8 into a folder of its own and makes it the process locale while alive.
class TurkishLocale {
 public:
  TurkishLocale() {
    const fs::path out = dir_ / "tr_TR.UTF-8";
    const std::string command = fmt::format("localedef -i tr_TR -f UTF-8 '{}' >'{}' 2>&1", out.string(),
                                            (dir_ / "localedef.log").string());
    if (std::system(command.c_str()) != 0 || !fs::exists(out / "LC_CTYPE")) {
      why_not_ = "localedef could not build tr_TR.UTF-8: " + test::read_file(dir_ / "localedef.log");
      return;
    }
    locpath_.emplace("LOCPATH", dir_.path().string());
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) why_not_ = "the built locale cannot be set";
  }
  ~TurkishLocale() { std::setlocale(LC_ALL, "C"); }
  // Empty when the locale is in force.
  const std::string& why_not() const { return why_not_; }

 private:
  test::TempDir dir_;
  std::optional<test::ScopedEnv> locpath_;
  std::string why_not_;
};

bool localedef_available() { return std::system("command -v localedef >/dev/null 2>&1") == 0; }

}  // namespace

TEST(TurkishLocale, ExtensionsKeyWordsAndHeaderNamesFoldAsAscii) {
  if (!localedef_available()) GTEST_SKIP() << "localedef is not installed (Debian package `locales`)";
  test::TempDir pictures;
  test::write_file(pictures / "Previews" / "CHAIR.GIF", "GIF89a");
  TurkishLocale turkish;
  ASSERT_EQ(turkish.why_not(), "");
  // The locale is really in force: the C library folds 'I' the Turkish way.
  ASSERT_NE(std::tolower('I'), 'i');

  // File extensions.
  EXPECT_TRUE(doors::is_picture_path("/p/CHAIR.GIF"));
  EXPECT_EQ(doors::mime_type_for("/ASSETS/INDEX.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(doors::mime_type_for("/p/CHAIR.GIF"), "image/gif");
  doors::AssetScope scope;
  scope.allow_dir(pictures / "Previews");
  const auto served = scope.serve((pictures / "Previews" / "CHAIR.GIF").string());
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.content_type, "image/gif");

  // Key words and drive letters.
  EXPECT_TRUE(registry::is_likely_cloud_path("/home/u/ONEDRIVE/Game/Game.uproject"));
  EXPECT_TRUE(registry::is_likely_cloud_path("/home/u/ICLOUD/Game/Game.uproject"));
  EXPECT_EQ(registry::drive_letter_of("i:\\Projects\\Game.uproject"), "I");
  EXPECT_TRUE(uuid::is_accepted_text("0F8FAD5B-D9CB-469F-A165-70867728950E"));

  // Header names, through the loopback door.
  shell::Shell shell;
  static constexpr doors::EmbeddedFile kFiles[] = {{"/index.html", "", 0}};
  const doors::EmbeddedTable files{std::span<const doors::EmbeddedFile>(kFiles), {}};
  doors::LoopbackDoor door(shell, files, {});
  auto port = door.bind();
  ASSERT_TRUE(port);
  std::thread serving([&] { door.run(); });
  test::RawClient client(*port);
  client.send(fmt::format("GET /index.html HTTP/1.1\r\nHOST: 127.0.0.1:{}\r\nAUTHORIZATION: Bearer {}\r\nCONNECTION: "
                          "CLOSE\r\n\r\n",
                          *port, door.token()));
  const std::string answer = client.receive_until("\r\n\r\n", 2000ms);
  door.stop();
  serving.join();
  EXPECT_EQ(test::status_of(answer), 200) << answer;
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
}
