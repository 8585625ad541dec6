// Running editors read from a process table laid out in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>

#include "fake_proc.hpp"
#include "platform/machine_roots.hpp"
#include "temp_env.hpp"
#include "unreal/open_editors.hpp"
#include "util/record.hpp"

namespace orlix::unreal {
namespace {

namespace fs = std::filesystem;
using test::FakeProcess;

// Lays out fake process entries and project files in a temporary folder and checks which projects
// find_open_editor_projects reports for them; no editor is started. SetUp points `roots` at that
// folder, project() writes a project file, run() adds a process whose arguments may name it, and
// the finder then reads both back from disk. The last test covers canonicalize_path_string, which
// needs no process table.
constexpr const char* kNativeEditor = "/opt/UE/Engine/Binaries/Linux/UnrealEditor";

class OpenEditors : public ::testing::Test {
 protected:
  // Must stay ahead of `proc` and `projects`: members are initialized in declaration order, and
  // both are built from it.
  test::TempDir tmp;
  fs::path proc = tmp / "proc";
  fs::path projects = tmp / "projects";
  platform::MachineRoots roots;

  void SetUp() override {
    fs::create_directories(proc);
    roots.proc_root = proc;
    roots.wine_prefix = tmp / "wine";
    fs::create_directories(roots.wine_prefix / "dosdevices");
    // Z: is the host's root in a stock prefix; here it is the temporary folder.
    fs::create_symlink(tmp.path(), roots.wine_prefix / "dosdevices" / "z:");
  }

  fs::path project(const std::string& rel, const std::string& body = R"({"EngineAssociation": "5.4"})") {
    const fs::path p = projects / rel;
    fs::create_directories(p.parent_path());
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // path is returned.
    std::ofstream(p) << body;
    return p;
  }

  // An empty `exe` stands for an unreadable executable link, and no `cwd` for an unreadable
  // working folder.
  void run(std::uint32_t pid, std::vector<std::string> args, std::string exe = kNativeEditor,
           std::optional<fs::path> cwd = std::nullopt) {
    test::add_fake_process(proc, FakeProcess{pid, std::move(exe), std::move(args), std::move(cwd), ""});
  }

  std::vector<std::string> listed_paths() {
    std::vector<std::string> out;
    for (const auto& r : find_open_editor_projects(roots)) out.push_back(r.path);
    return out;
  }
};

TEST_F(OpenEditors, ArgumentFormsNameTheProject) {
  const std::string p = project("Shooter/Shooter.uproject").string();
  struct Case {
    const char* label;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"plain, then -game", {"UnrealEditor", p, "-game"}},
      {"quoted", {"UnrealEditor", "\"" + p + "\""}},
      {"-project= plain", {"UnrealEditor", "-project=" + p}},
      {"-project= quoted value", {"UnrealEditor", "-project=\"" + p + "\""}},
      {"a missing file first", {"UnrealEditor", (projects / "Gone/Gone.uproject").string(), p}},
  };
  std::uint32_t pid = 100;
  for (const auto& c : cases) {
    // Drops the previous case's process. Left in place, it would name the same project with a
    // lower pid and win over the new one.
    fs::remove_all(proc);
    run(++pid, c.args);
    auto found = find_open_editor_projects(roots);
    ASSERT_EQ(found.size(), 1u) << c.label;
    EXPECT_EQ(found[0].pid, pid) << c.label;
    EXPECT_EQ(found[0].name, "Shooter") << c.label;
    EXPECT_EQ(found[0].path, fs::canonical(p).string()) << c.label;
    EXPECT_EQ(found[0].engine_version, "5.4") << c.label;
  }
}

// The suffix match is case-sensitive, the path must be a file and not a folder, and an empty
// "-project=" value names nothing.
TEST_F(OpenEditors, ArgumentsThatNameNoProjectAreNotListed) {
  project("Caps/Caps.UPROJECT");
  project("Dir.uproject/x");  // a folder with the suffix
  run(10, {"UnrealEditor", (projects / "Caps/Caps.UPROJECT").string()});
  run(11, {"UnrealEditor", (projects / "Dir.uproject").string()});
  run(12, {"UnrealEditor", "-game"});
  run(13, {"UnrealEditor", "-project="});
  EXPECT_TRUE(listed_paths().empty());
}

TEST_F(OpenEditors, OnlyEditorsCount) {
  const std::string p = project("G/G.uproject").string();
  run(20, {"vim", p}, "/usr/bin/vim");
  run(21, {"UE4Editor", p}, "/opt/UE4/UE4Editor");
  EXPECT_TRUE(listed_paths().empty());
  // With the executable unreadable the name comes from argv[0], else from the short `comm`.
  run(22, {"/opt/UE/UnrealEditor-Cmd", p}, "");
  const std::string q = project("Q/Q.uproject").string();
  // An empty argv[0] forces the fallback to `comm`. Linux cuts that name to 15 characters, so the
  // 16 of "UnrealEditor-Cmd" arrive without the final "d".
  test::add_fake_process(proc, FakeProcess{23, "", {"", q}, std::nullopt, "UnrealEditor-Cm"});
  auto found = find_open_editor_projects(roots);
  // The entries for pids 20 and 21 are still in the table, so this also shows them being skipped
  // next to real matches.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].pid, 22u);
  EXPECT_EQ(found[1].pid, 23u);
}

// The direct path, the link and the ".." spelling share one canonical path, which is what makes
// them duplicates. Pids compare as numbers: 40 wins over 300, although "300" sorts before "40" as
// text.
TEST_F(OpenEditors, OneRecordPerProjectFromTheLowestPid) {
  const fs::path p = project("G/G.uproject");
  fs::create_symlink(p, projects / "link.uproject");
  run(300, {"UnrealEditor", p.string()});
  run(40, {"UnrealEditor", (projects / "link.uproject").string()});
  run(41, {"UnrealEditor", (projects / "G/../G/G.uproject").string()});
  auto found = find_open_editor_projects(roots);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, 40u);
  EXPECT_EQ(found[0].path, fs::canonical(p).string());
}

TEST_F(OpenEditors, RelativeArgumentsResolveAgainstTheProcessFolder) {
  const fs::path p = project("Rel/Rel.uproject");
  // "Rel/Rel.uproject" is joined to the working folder `projects`, which gives the file created
  // above.
  run(50, {"UnrealEditor", "Rel/Rel.uproject"}, kNativeEditor, projects);
  run(51, {"UnrealEditor", "Other/Rel.uproject"});  // no readable cwd: passed over
  EXPECT_EQ(listed_paths(), std::vector<std::string>{fs::canonical(p).string()});
}

TEST_F(OpenEditors, WineEditorsMapTheirWindowsPaths) {
  const fs::path p = tmp / "home/u/P/P.uproject";
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "{}";
  const std::string loader = "/usr/lib/wine/wine64-preloader";
  run(60, {"C:\\UE\\Engine\\Binaries\\Win64\\UnrealEditor.exe", "Z:\\home\\u\\P\\P.uproject"}, loader);
  run(61, {"C:\\UE\\UNREALEDITOR.EXE", "Q:\\home\\u\\P\\P.uproject"}, loader);  // no Q: in the prefix
  run(62, {"C:\\windows\\notepad.exe", "Z:\\home\\u\\P\\P.uproject"}, loader);
  auto found = find_open_editor_projects(roots);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, 60u);
  EXPECT_EQ(found[0].path, fs::canonical(p).string());
  EXPECT_EQ(found[0].name, "P");
  // The project file is just "{}", so there is no engine association to report, and the encoded
  // record carries null instead of dropping the key.
  EXPECT_EQ(found[0].engine_version, std::nullopt);
  // Compares the whole text, which pins the key names and their order as well as the values.
  EXPECT_EQ(encode(found[0]).dump(),
            R"({"pid":60,"name":"P","path":")" + fs::canonical(p).string() + R"(","engineVersion":null})");
}

TEST_F(OpenEditors, AnEmptyOrMissingProcessTableListsNothing) {
  EXPECT_TRUE(listed_paths().empty());
  // A root that does not exist gives an empty list, not an error.
  roots.proc_root = tmp / "nowhere";
  EXPECT_TRUE(listed_paths().empty());
  fs::create_directories(proc / "self");  // not a process id
  // Digits only, but above 4294967295, the largest value a 32-bit pid can hold.
  fs::create_directories(proc / "99999999999");
  roots.proc_root = proc;
  EXPECT_TRUE(listed_paths().empty());
}

TEST(CanonicalPath, ResolvesLinksOrAnswersTheTextUnchanged) {
  test::TempDir tmp;
  fs::create_directories(tmp / "a/b");
  fs::create_symlink(tmp / "a", tmp / "l");
  // "l" links to "a", so "l/b/../b" comes out as "a/b" with both the link and the ".." resolved.
  EXPECT_EQ(canonicalize_path_string((tmp / "l/b/../b").string()), fs::canonical(tmp / "a/b").string());
  EXPECT_EQ(canonicalize_path_string("/no/such/place"), "/no/such/place");
  // On a Linux host this text names no existing file, so the Windows path comes back with its
  // backslashes untouched.
  EXPECT_EQ(canonicalize_path_string("C:\\Games\\G.uproject"), "C:\\Games\\G.uproject");
}

}  // namespace
}  // namespace orlix::unreal
