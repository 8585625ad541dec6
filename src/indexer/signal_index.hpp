#pragma once
// The reaction to an export batch: the export log named a project, and its incremental index
// runs on the blocking pool.
#include <string>

#include "util/json.hpp"

namespace orlix::shell {
class Shell;
}

namespace orlix::indexer {

// The listener of "export-batch-detected": a payload that is not a JSON string is ignored.
// Reads `AiState` at each event, so that tagging started later tags these exports too.
void on_export_batch_detected(shell::Shell& app, const Json& payload);

// The index of one project named by the log, waited for on the calling thread; answers whether
// it succeeded. A pass that gives up on a lock held by another pass hands the project to the
// index queue, so that a late export is never left unindexed.
bool run_signal_index(shell::Shell& app, const std::string& project_path);

// The project name a log line implies: the file name without its extension, "Unknown" when
// there is none.
std::string project_name_of(const std::string& uproject_path);

}  // namespace orlix::indexer
