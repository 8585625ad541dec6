#pragma once
// Events of the import into another project, named once with their payloads.
#include <cstdint>
#include <string>

#include "shell/command.hpp"

namespace orlix::unreal {

// Where an import stands: job `current` of `total` (0 before the first), the job's relative
// path (empty in the first and the last event), and "copying", then "done" or "error".
struct ImportProgress {
  std::uint32_t current = 0;
  std::uint32_t total = 0;
  std::string current_file;
  std::string status;
};
inline auto describe(std::type_identity<ImportProgress>) {
  return record<ImportProgress>(
      "ImportProgress", field("current", &ImportProgress::current), field("total", &ImportProgress::total),
      field("currentFile", &ImportProgress::current_file), field("status", &ImportProgress::status));
}
inline constexpr shell::EventDef<ImportProgress> kImportProgress{"import_progress"};

const shell::CommandTable& unreal_events();

}  // namespace orlix::unreal
