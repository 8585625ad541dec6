// Writes the page's typed command and event map with the shared constants (and its JSON
// manifest) from the declarations of every area. A file is rewritten only when its text changes, so an unchanged
// declaration set does not rebuild the interface.
//
//   ipc_map <output folder>          writes ipc-map.ts and ipc-map.json
//   ipc_map --check <output folder>  exits 1 when either file differs from the declarations
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/commands.hpp"
#include "shell/ipc_map.hpp"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: ipc_map [--check] <output folder>\n");
    return 2;
  }
  const fs::path dir = argv[argc - 1];
  const auto tables = orlix::app::command_tables();
  const auto constants = orlix::app::shared_constants();
  const std::pair<const char*, std::string> files[] = {
      {"ipc-map.ts", orlix::shell::typescript_map(tables, constants)},
      {"ipc-map.json", orlix::shell::manifest_json(tables, constants)}};
  int status = 0;
  for (const auto& [name, text] : files) {
    const fs::path path = dir / name;
    if (read(path) == text) continue;
    if (check) {
      std::fprintf(stderr, "%s is out of date with the command declarations\n", path.c_str());
      status = 1;
      continue;
    }
    fs::create_directories(dir);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return status;
}
