#include "indexer/export_log.hpp"

#include <system_error>

#include "platform/known_folders.hpp"

namespace orlix::indexer {

std::expected<ExportLogLocation, std::string> resolve_export_log() {
  auto base = platform::local_app_data_dir();
  if (!base) return std::unexpected("Failed to find LOCALAPPDATA");
  auto events = *base / "Orlix" / "events";
  std::error_code ec;
  std::filesystem::create_directories(events, ec);
  if (ec || !std::filesystem::is_directory(events))
    return std::unexpected("Failed to create events directory: " +
                           (ec ? ec.message() : std::string("not a directory: ") + events.string()));
  ExportLogLocation loc{events / "export_log.jsonl", 0};
  auto status = std::filesystem::status(loc.path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected("Failed to get log file metadata: " + ec.message());
  if (std::filesystem::exists(status)) {
    loc.offset = std::filesystem::file_size(loc.path, ec);
    if (ec) return std::unexpected("Failed to get log file metadata: " + ec.message());
  }
  return loc;
}

}  // namespace orlix::indexer
