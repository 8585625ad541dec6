// The launcher's and editor's files, the manifests, the launcher cache and the Wine mapping,
// read from a fake home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "unreal/hint_sources.hpp"
#include "unreal/wine_paths.hpp"
#include "unreal_fixture.hpp"
#include "util/json.hpp"

namespace orlix::unreal {
namespace {

namespace fs = std::filesystem;
using Hints = std::optional<std::vector<std::string>>;

// Checks the readers that collect hints about where Unreal projects lie: editor settings, launcher
// INI files, install manifests, the launcher cache and the default project folders. Most tests
// build a `FakeHome`, write files below its roots and compare what a reader returns. The settings
// and INI readers answer with an empty optional both when a file cannot be read and when it holds
// no hint. The cache tests follow the found paths from saving through the strict parser to
// loading. Wine drive mapping has its own test, since manifests may hold Windows paths.
TEST(FindIniValue, TakesTheFirstKeyWithAClosedValue) {
  struct Case {
    std::string line;
    std::optional<std::string> want;
  };
  // Key names are matched by case, so `projectname` finds nothing. An empty quoted value is still
  // a value and comes back as an empty string, unlike the unclosed one, which gives none.
  const std::vector<Case> cases = {
      {R"((ProjectName="/p/G.uproject",LastOpenTime=1))", "/p/G.uproject"},
      {R"((ProjectName="unclosed))", std::nullopt},
      {R"((projectname="/p/G.uproject"))", std::nullopt},
      {R"((ProjectPath="/q/H.uproject"))", "/q/H.uproject"},
      {R"((ProjectName=""))", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(find_ini_value(c.line, {"ProjectName", "ProjectPath"}), c.want) << c.line;
  // The preferred key has no closing quote: the next key's value is taken.
  EXPECT_EQ(find_ini_value(R"(ProjectPath="/q/H.uproject" ProjectName="/p/G.uproject)", {"ProjectName", "ProjectPath"}),
            "/q/H.uproject");
}

TEST(EditorSettings, LineRules) {
  test::FakeHome home;
  // Three of the nine lines below the header give a hint, in file order. The carriage return is
  // dropped, a quoted `Path` is unwrapped and a blank value is skipped. Recent files need the
  // `.uproject` extension in either case and a name before it, so `.uproject` alone, `.bak` and
  // the name without an extension are left out. The lower-case key is ignored.
  const fs::path file = home.write("EditorSettings.ini",
                                   "[/Script/UnrealEd.EditorSettings]\r\n"
                                   "CreatedProjectPaths=/plain/folder\r\n"
                                   "CreatedProjectPaths=(Path=\"/quoted/folder\")\n"
                                   "CreatedProjectPaths=   \n"
                                   "  RecentlyOpenedProjectFiles=(ProjectName=\"/x/G.UPROJECT\",LastOpenTime=1)\n"
                                   "RecentlyOpenedProjectFiles=(ProjectName=\"/x/G.uproject.bak\")\n"
                                   "RecentlyOpenedProjectFiles=(ProjectName=\"/x/noext\")\n"
                                   "RecentlyOpenedProjectFiles=(ProjectName=\"/x/.uproject\")\n"
                                   "createdprojectpaths=/lower/case\n");
  EXPECT_EQ(read_editor_settings_hints(file),
            Hints(std::vector<std::string>{"/plain/folder", "/quoted/folder", "/x/G.UPROJECT"}));
  EXPECT_EQ(read_editor_settings_hints(home.write("empty.ini", "[Section]\n")), std::nullopt);
  EXPECT_EQ(read_editor_settings_hints(home.tmp / "missing.ini"), std::nullopt);
  // The bytes are Latin-1 and not valid UTF-8. The reader refuses the file rather than returning a
  // damaged path.
  EXPECT_EQ(read_editor_settings_hints(home.write("latin1.ini", "CreatedProjectPaths=/\xE9t\xE9\n")), std::nullopt);
}

TEST(EditorSettings, FilesOfBothEditors) {
  test::FakeHome home;
  const fs::path native = home.roots.native_unreal_config();
  const fs::path wine = home.roots.local_app_data() / "UnrealEngine";
  // `home.write` takes a path relative to the fake home, while the roots are absolute, hence the
  // `fs::relative` around each target.
  const auto a = home.write(fs::relative(native / "Saved/Config/LinuxEditor/EditorSettings.ini", home.tmp.path()), "");
  const auto b = home.write(fs::relative(native / "5.4/Saved/Config/LinuxEditor/EditorSettings.ini", home.tmp.path()),
                            "");
  const auto c = home.write(fs::relative(native / "4.27/Saved/Config/Linux/EditorSettings.ini", home.tmp.path()), "");
  const auto d = home.write(fs::relative(wine / "5.1/Saved/Config/WindowsEditor/EditorSettings.ini", home.tmp.path()),
                            "");
  // A `WindowsEditor` folder below the native root is not searched. Five files are written and
  // four are found.
  home.write(fs::relative(native / "5.5/Saved/Config/WindowsEditor/EditorSettings.ini", home.tmp.path()), "");
  auto files = find_editor_settings_files(home.roots);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], a);  // the base itself first
  // The two version folders come in whatever order the directory lists them, so positions 1 and 2
  // are compared as a set. Just the base before them and the Wine file after them have a fixed
  // place.
  EXPECT_EQ(std::set<fs::path>(files.begin() + 1, files.begin() + 3), (std::set<fs::path>{b, c}));
  EXPECT_EQ(files[3], d);  // the Wine editor after the native one
}

TEST(LauncherIni, SectionRules) {
  test::FakeHome home;
  const fs::path file = home.write("GameUserSettings.ini", "CreatedProjectPaths=/before/any/header\n"
                                                           "[launcher]\n"
                                                           "CreatedProjectPaths=/lower/header\n"
                                                           "[Launcher]\n"
                                                           "CreatedProjectPaths=/one\n"
                                                           "  CreatedProjectPaths=\"/two\"  \n"
                                                           "[Other]\n"
                                                           "CreatedProjectPaths=/other\n"
                                                           "[Epic_Launcher]\n"
                                                           "CreatedProjectPaths=\n");
  testing::internal::CaptureStdout();
  auto hints = read_launcher_ini_hints(file);
  auto none = read_launcher_ini_hints(home.write("none.ini", "[Launcher]\nFoo=1\n"));
  auto unreadable = read_launcher_ini_hints(home.tmp / "missing.ini");
  const std::string out = testing::internal::GetCapturedStdout();
  // Lines count below `[Launcher]` and `[Epic_Launcher]`, but not before the first header, below
  // `[launcher]` or below `[Other]`. Unlike the editor settings reader, this one trims the outer
  // spaces yet keeps the quotes, and it keeps an empty value, which is why the log line speaks of
  // three projects.
  EXPECT_EQ(hints, Hints(std::vector<std::string>{"/one", "\"/two\"", ""}));
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(unreadable, std::nullopt);
  EXPECT_NE(out.find("[UE Debug] ✅ Found 3 projects in " + quoted_path(file.string())), std::string::npos) << out;
  EXPECT_NE(out.find("[UE Debug] ⚠️ No projects found in " + quoted_path((home.tmp / "none.ini").string())),
            std::string::npos);
  // A file that cannot be read leaves no line in the log, whereas a readable one without projects
  // gets a warning.
  EXPECT_EQ(out.find("missing.ini"), std::string::npos);
}

TEST(LauncherIni, SearchTakesIniFilesAndSettingsTwoLevelsDown) {
  test::FakeHome home;
  const fs::path config = home.roots.local_app_data() / "EpicGamesLauncher/Saved/Config";
  const fs::path program = home.roots.program_data() / "Epic/EpicGamesLauncher/Saved/Config";
  auto at = [&](const fs::path& p) { return home.write(fs::relative(p, home.tmp.path()), "[Launcher]\n"); };
  // The extension is compared without regard to case, and so is the name `gameusersettings.ini`.
  // At the top of the config folder any INI name will do.
  const auto any = at(config / "Any.INI");
  const auto level2 = at(config / "Windows/GameUserSettings.ini");
  const auto lower = at(program / "gameusersettings.ini");
  at(config / "a/b/GameUserSettings.ini");  // three levels down
  at(config / "notes.txt");
  testing::internal::CaptureStdout();
  auto found = find_launcher_ini_files(home.roots);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::set<fs::path>(found.begin(), found.end()), (std::set<fs::path>{any, level2, lower}));
  EXPECT_NE(out.find("[UE Debug] 📂 Found Launcher INI: " + quoted_path(level2.string())), std::string::npos);
}

TEST(Manifests, InstallLocationElseInstallDirectory) {
  test::FakeHome home;
  const fs::path manifests = home.roots.program_data() / "Epic/EpicGamesLauncher/Data/Manifests";
  const fs::path rel = fs::relative(manifests, home.tmp.path());
  fs::create_directories(home.tmp / "games/Existing");
  fs::create_directories(home.tmp / "games/Located");
  auto json_text = [](const std::string& s) { return Json(s).dump(); };
  // The file starts with a UTF-8 byte order mark, which the reader has to skip. Its
  // `InstallLocation` names a folder that does not exist, so `InstallDirectory` is used. Both are
  // in Windows form, and `json_text` escapes their backslashes.
  home.write((rel / "bom.item").string(),
             "\xEF\xBB\xBF{\"InstallLocation\": " + json_text(home.windows_form(home.tmp / "games/Missing")) +
                 ",\n\t\"InstallDirectory\": " + json_text(home.windows_form(home.tmp / "games/Existing")) + "}");
  home.write((rel / "posix.item").string(), R"({"InstallLocation": ")" + (home.tmp / "games/Located").string() + "\"}");
  // The folder named here exists, yet an array at the top level is not read as a manifest. The
  // broken file and the unmapped drive below are passed over as well, without stopping the others
  // from being read.
  home.write((rel / "array.item").string(), "[{\"InstallLocation\": \"" + (home.tmp / "games").string() + "\"}]");
  home.write((rel / "other-drive.item").string(), R"({"InstallLocation": "Q:\\Games"})");
  home.write((rel / "broken.item").string(), "{\"InstallLocation\": ");
  auto dirs = read_manifest_install_dirs(home.roots);
  EXPECT_EQ(std::set<fs::path>(dirs.begin(), dirs.end()),
            (std::set<fs::path>{home.tmp / "games/Existing", home.tmp / "games/Located"}));
}

TEST(WinePaths, DriveLettersMapThroughTheDevicesFolder) {
  test::TempDir tmp;
  const fs::path prefix = tmp / "prefix";
  fs::create_directories(prefix / "dosdevices");
  fs::create_directories(prefix / "drive_c");
  fs::create_symlink("/", prefix / "dosdevices/z:");
  fs::create_symlink("../drive_c", prefix / "dosdevices/c:");
  struct Case {
    std::string text;
    std::optional<fs::path> want;
  };
  // The mapped folders need not exist: nothing is created below `drive_c`. A drive without a link
  // and a network share give no path, while text without a drive letter passes through unchanged,
  // even when it is relative.
  const std::vector<Case> cases = {
      {"Z:\\home\\u\\P", fs::path("/home/u/P")},
      {"z:/home/u/P", fs::path("/home/u/P")},
      {"C:\\Users\\u\\Documents", prefix / "drive_c/Users/u/Documents"},
      {"C:", prefix / "drive_c"},
      {"Q:\\Games", std::nullopt},
      {"\\\\server\\share\\P", std::nullopt},
      {"/home/u/P", fs::path("/home/u/P")},
      {"relative/P", fs::path("relative/P")},
  };
  for (const auto& c : cases) EXPECT_EQ(host_path_of(prefix, c.text), c.want) << c.text;
}

// Ties the cache file to a fake home of its own. `launcher_cache_path` takes no argument, so the
// home has to be set up before the path is asked for.
struct CacheFile {
  test::FakeHome home;
  fs::path path() const { return *launcher_cache_path(); }
  std::string text() const {
    std::ifstream in(path());
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Two equal numbers tell that the file was not replaced by a new one between two saves. A file
  // that cannot be examined gives 0.
  ino_t inode() const {
    struct stat st {};
    return ::stat(path().c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

TEST(LauncherCache, WrittenOnlyWhenTheFoundFilesChange) {
  CacheFile cache;
  const auto a = cache.home.write("cfg/b.ini", "");
  const auto b = cache.home.write("cfg/a.ini", "");
  EXPECT_EQ(cache.path(), cache.home.local.path() / "Orlix" / "orlix-launcher-cache.json");

  // The first argument is the list known so far and the second is what the search found. Both are
  // empty here, so nothing has changed and no file is created.
  save_launcher_cache({}, {});
  EXPECT_FALSE(fs::exists(cache.path()));

  // The variable `a` is `b.ini` and `b` is `a.ini`, so the order passed in differs from the sorted
  // one. The saved list is canonical, sorted and free of the repeated entry.
  save_launcher_cache({}, {a, b, a});
  EXPECT_EQ(cache.text(), "{\n  \"version\": 1,\n  \"paths\": [\n    \"" + fs::canonical(b).string() + "\",\n    \"" +
                              fs::canonical(a).string() + "\"\n  ]\n}");
  EXPECT_EQ(load_launcher_cache(), (std::vector<fs::path>{fs::canonical(b), fs::canonical(a)}));

  const ino_t first = cache.inode();
  // The order of the found files is the reverse of the cached one. It must not count as a change,
  // so the comparison has to be made on the sorted list.
  save_launcher_cache(load_launcher_cache(), {b, a});
  EXPECT_EQ(cache.inode(), first) << "the same search leaves the file alone";

  // Going from one known path to none is a change, so an empty list is written. The save after it
  // compares empty with empty and leaves the file alone.
  save_launcher_cache({a}, {});
  EXPECT_EQ(cache.text(), "{\n  \"version\": 1,\n  \"paths\": []\n}");
  const ino_t emptied = cache.inode();
  save_launcher_cache({}, {});
  EXPECT_EQ(cache.inode(), emptied);
}

TEST(LauncherCache, StrictReader) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> paths;  // none: refused
  };
  // An object may hold its keys in any order, any version that fits and unknown extra keys; an
  // array must be exactly the version followed by the paths. 4294967296 is one more than an
  // unsigned 32-bit number can hold. Repeated keys, a byte order mark and trailing text are
  // refused. The 100000 nested brackets must give an error too, even under an unknown key, instead
  // of using up the stack.
  const std::vector<Case> cases = {
      {R"({"version": 1, "paths": ["/a", "/b"]})", std::vector<std::string>{"/a", "/b"}},
      {R"({"paths": [], "version": 7})", std::vector<std::string>{}},
      {R"({"version": 1, "paths": [], "comment": {"x": [1, 2]}})", std::vector<std::string>{}},
      {R"([1, ["/a"]])", std::vector<std::string>{"/a"}},
      {R"({"version": 1})", std::nullopt},
      {R"({"version": -1, "paths": []})", std::nullopt},
      {R"({"version": 4294967296, "paths": []})", std::nullopt},
      {R"({"version": 1.5, "paths": []})", std::nullopt},
      {R"({"version": 1, "version": 1, "paths": []})", std::nullopt},
      {R"({"version": 1, "paths": [], "paths": []})", std::nullopt},
      {R"({"version": 1, "paths": [1]})", std::nullopt},
      {R"({"version": 1, "paths": []} trailing)", std::nullopt},
      {"\xEF\xBB\xBF{\"version\": 1, \"paths\": []}", std::nullopt},
      {R"([1])", std::nullopt},
      {R"([1, [], 2])", std::nullopt},
      {R"("text")", std::nullopt},
      {"", std::nullopt},
      {std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
      {R"({"version": 1, "paths": [], "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_launcher_ini_cache(c.text);
    // The message is cut to 60 characters because the nested cases are over 200000 characters
    // long.
    EXPECT_EQ(r.has_value(), c.paths.has_value()) << c.text.substr(0, 60);
    if (r && c.paths) {
      EXPECT_EQ(r->paths, *c.paths);
    }
  }
  // Whatever the file holds, a failure reads as no cached files.
  CacheFile cache;
  fs::create_directories(cache.path().parent_path());
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the cache is loaded.
  std::ofstream(cache.path()) << std::string(100000, '[');
  EXPECT_TRUE(load_launcher_cache().empty());
}

TEST(LauncherCache, WriterRoundTripsAwkwardText) {
  // Quotes, the backslash and the tab must be escaped by the writer and restored by the parser.
  // The last path carries UTF-8 bytes beyond ASCII.
  const LauncherIniCache cache{1, {"/a \"quoted\"\\path", "/b\ttab", "/\xC3\xA9t\xC3\xA9"}};
  auto back = parse_launcher_ini_cache(write_launcher_ini_cache(cache));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->paths, cache.paths);
}

TEST(DefaultRoots, OneDriveOnlyWhenDocumentsResolve) {
  test::FakeHome home;
  EXPECT_FALSE(find_default_roots(home.roots).documents);
  fs::create_directories(home.roots.home / "OneDrive/Documents/Unreal Projects");
  // The projects folder under Documents does not exist yet, but the Documents root is known, and
  // that is enough for OneDrive to be looked at. Once that root is reset below, OneDrive is not
  // reported either, though its folder still exists.
  EXPECT_EQ(find_default_roots(home.roots).onedrive, home.roots.onedrive_projects());
  fs::create_directories(home.roots.home / "Documents/Unreal Projects");
  EXPECT_EQ(find_default_roots(home.roots).documents, home.roots.home / "Documents/Unreal Projects");
  home.roots.documents.reset();
  auto none = find_default_roots(home.roots);
  EXPECT_FALSE(none.documents);
  EXPECT_FALSE(none.onedrive);
}

TEST(QuotedPath, EscapesLikeALogLine) { EXPECT_EQ(quoted_path("C:\\A \"b\"\n"), "\"C:\\\\A \\\"b\\\"\\n\""); }

}  // namespace
}  // namespace orlix::unreal
