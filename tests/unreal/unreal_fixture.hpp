#pragma once
// A fake home for discovery: the XDG folders, a Wine prefix whose Z: is the temporary folder,
// an empty process table, and LOCALAPPDATA (the launcher cache) inside the same folder.
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine_roots.hpp"
#include "temp_env.hpp"

namespace orlix::test {

class FakeHome {
 public:
  FakeHome() {
    namespace fs = std::filesystem;
    roots.home = tmp / "home";
    roots.user = "u";
    roots.proc_root = tmp / "proc";
    roots.xdg_config = roots.home / ".config";
    roots.documents = roots.home / "Documents";
    roots.wine_prefix = roots.home / ".wine";
    fs::create_directories(roots.proc_root);
    fs::create_directories(roots.wine_prefix / "dosdevices");
    fs::create_directories(roots.wine_prefix / "drive_c");
    fs::create_symlink("../drive_c", roots.wine_prefix / "dosdevices" / "c:");
    fs::create_symlink(tmp.path(), roots.wine_prefix / "dosdevices" / "z:");
  }

  // Writes a file (and its folders) below the temporary folder; answers its path.
  std::filesystem::path write(const std::string& rel, const std::string& body) const {
    const auto p = tmp / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << body;
    return p;
  }
  // A project file with an engine version and, when given, a project id.
  std::filesystem::path project(const std::string& rel, const std::string& uuid = "") const {
    std::string body = R"({"EngineAssociation": "5.3")";
    if (!uuid.empty()) body += R"(, "Orlix": {"ProjectId": ")" + uuid + "\"}";
    return write(rel, body + "}");
  }
  // The Windows form of a path below the temporary folder, through Z:.
  std::string windows_form(const std::filesystem::path& p) const {
    std::string rel = std::filesystem::relative(p, tmp.path()).string();
    for (char& c : rel)
      if (c == '/') c = '\\';
    return "Z:\\" + rel;
  }

  TempDir tmp;
  TempLocalAppData local{tmp.path(), "lad-"};
  platform::MachineRoots roots;
};

}  // namespace orlix::test
