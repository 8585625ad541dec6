#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "app/commands.hpp"
#include "command_calls.hpp"
#include "command_names.hpp"
#include "shell/ipc_map.hpp"

using namespace orlix;

namespace {

std::set<std::string> declared_names() {
  std::set<std::string> names;
  for (const auto* table : app::command_tables())
    for (const auto& c : table->commands()) EXPECT_TRUE(names.insert(c.name).second) << c.name << " declared twice";
  return names;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// The declarations, the dispatcher and the page's list of 94 names are one set of commands.
TEST(CommandTable, DeclaredRegisteredAndPageNamesAgree) {
  shell::Shell sh;
  app::register_all_commands(sh);
  const auto registered = sh.command_names();
  const auto declared = declared_names();
  EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()), declared);
  for (const auto& n : declared)
    EXPECT_NE(std::find(test::kCommandNames.begin(), test::kCommandNames.end(), n), test::kCommandNames.end())
        << n << " is not a command of the page";
  // Names of the page that are not built yet answer like any unknown name.
  for (auto n : test::kCommandNames) {
    if (declared.contains(std::string(n))) continue;
    auto r = test::call_command(sh, std::string(n));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("Command {} not found", n));
  }
}

// The map the page compiles against is the one the declarations write.
TEST(CommandTable, ThePagesGeneratedMapIsUpToDate) {
  const auto tables = app::command_tables();
  const auto constants = app::shared_constants();
  EXPECT_EQ(read_file(ORLIX_IPC_MAP_DIR "/ipc-map.ts"), shell::typescript_map(tables, constants))
      << "run the build (it writes ui/src/lib/generated) and commit the result";
  EXPECT_EQ(read_file(ORLIX_IPC_MAP_DIR "/ipc-map.json"), shell::manifest_json(tables, constants));
}

// Every declared parameter key is camelCase text the reader can find, and every event a
// command says it emits is declared.
TEST(CommandTable, DeclarationsAreWellFormed) {
  std::set<std::string> events;
  for (const auto* table : app::command_tables())
    for (const auto& e : table->events()) EXPECT_TRUE(events.insert(e.name).second) << e.name << " declared twice";
  for (const auto* table : app::command_tables())
    for (const auto& c : table->commands()) {
      for (const auto& p : c.params) {
        EXPECT_FALSE(p.key.empty()) << c.name;
        EXPECT_EQ(p.key.find('_'), std::string::npos) << c.name << ": " << p.key;
      }
      for (const auto& e : c.emits) EXPECT_TRUE(events.contains(e)) << c.name << " emits undeclared " << e;
    }
}

// A path that holds NUL would be checked up to the NUL and used past it: every path argument
// of every command refuses it before the command runs.
TEST(CommandTable, EveryPathArgumentRefusesNul) {
  shell::Shell sh;
  app::register_all_commands(sh);
  int paths = 0;
  for (const auto* table : app::command_tables())
    for (const auto& c : table->commands())
      for (const auto& target : c.params) {
        if (!target.is_path) continue;
        ++paths;
        Json args = Json::object();
        for (const auto& p : c.params) {
          if (p.ts == "string")
            args[p.key] = "x";
          else if (p.ts == "number")
            args[p.key] = 1;
          else if (p.ts == "boolean")
            args[p.key] = false;
          else if (p.ts.ends_with("[]"))
            args[p.key] = Json::array();
        }
        for (const std::string& bad : {std::string("/etc/passwd\0.uproject", 22), std::string("\0", 1)}) {
          args[target.key] = bad;
          auto r = test::call_command(sh, c.name, args);
          ASSERT_FALSE(r) << c.name;
          EXPECT_EQ(r.error(), fmt::format("invalid args `{}` for command `{}`: invalid value: a path with a NUL "
                                           "character, expected a path",
                                           target.key, c.name));
        }
      }
  EXPECT_GT(paths, 0);
}
