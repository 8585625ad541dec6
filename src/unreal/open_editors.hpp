#pragma once
// Unreal editors running on this machine and the project each one has open, read from the
// process table (/proc): native Linux editors, and Windows editors run by Wine.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/record.hpp"

namespace orlix::platform {
struct MachineRoots;
}

namespace orlix::unreal {

struct OpenEditorProject {
  std::uint32_t pid = 0;
  std::string name;  // the project file's stem, "Unknown" when it has none or it is not text
  std::string path;  // canonical `.uproject` path
  std::optional<std::string> engine_version;
};
inline auto describe(std::type_identity<OpenEditorProject>) {
  return record<OpenEditorProject>("OpenEditorProject", field("pid", &OpenEditorProject::pid),
                                   field("name", &OpenEditorProject::name), field("path", &OpenEditorProject::path),
                                   field("engineVersion", &OpenEditorProject::engine_version));
}

// One record per open project file, in process id order (the first editor met keeps a project
// open twice). Never fails: a process that cannot be read is passed over.
std::vector<OpenEditorProject> find_open_editor_projects(const platform::MachineRoots& roots);
// The same for this machine's process table and Wine prefix.
std::vector<OpenEditorProject> find_open_editor_projects();

// The file system's canonical form of a path (absolute, links resolved) as text, invalid
// sequences read as U+FFFD; the text unchanged when it cannot be resolved.
std::string canonicalize_path_string(const std::string& path);

}  // namespace orlix::unreal
