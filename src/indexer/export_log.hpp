#pragma once
// The export log that the editor-side exporter appends a line to after each batch.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace orlix::indexer {

struct ExportLogLocation {
  std::filesystem::path path;  // <local app data>/Orlix/events/export_log.jsonl
  std::uint64_t offset = 0;    // current length: reading starts after what is already there
};

// Finds the log (creating its `events` folder when missing).
std::expected<ExportLogLocation, std::string> resolve_export_log();

}  // namespace orlix::indexer
