#pragma once
// The export log that the editor-side exporter appends a line to after each batch, and its
// watcher: every new `export_batch` line becomes the event "export-batch-detected".
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/notifier.hpp"
#include "util/channel.hpp"

namespace orlix::shell {
class Shell;
}

namespace orlix::indexer {

struct ExportLogLocation {
  std::filesystem::path path;  // <local app data>/Orlix/events/export_log.jsonl
  std::uint64_t offset = 0;    // current length: reading starts after what is already there
};

// Finds the log (creating its `events` folder when missing).
std::expected<ExportLogLocation, std::string> resolve_export_log();

// One line of the log: an object with these keys (others ignored, none twice), or an array of
// the values in this order, `file_count` optional.
struct ExportLogEntry {
  std::string op;
  std::string project_path;
  std::int64_t timestamp = 0;
  std::optional<std::uint32_t> file_count;
};
std::expected<ExportLogEntry, std::string> parse_export_log_entry(std::string_view line);

// Follows the log from an offset. Only complete lines act: a line still being written when a
// read comes is read again with its rest, unless it already parses (then it acts once, and the
// line feed that ends it later makes an empty line). Each line acts at most once.
class ExportLogReader {
 public:
  // A line longer than this is invalid; its bytes are passed over without being kept.
  static constexpr std::size_t kMaxLine = 1 << 20;

  ExportLogReader(std::filesystem::path path, std::uint64_t offset) : path_(std::move(path)), offset_(offset) {}

  // Reads what was appended since the last read and calls `on_batch` with the project path of
  // each `export_batch` line. Errors: "Failed to open log: {}", "Failed to get metadata: {}",
  // "Failed to seek: {}", "Failed to read line: {}"; the offset then stays where the last
  // handled line ended.
  std::expected<void, std::string> read_new(const std::function<void(const std::string&)>& on_batch);

  std::uint64_t offset() const { return offset_; }

 private:
  void handle_line(std::string_view line, const std::function<void(const std::string&)>& on_batch);

  std::filesystem::path path_;
  std::uint64_t offset_;
  bool skipping_long_line_ = false;  // inside a line past kMaxLine, up to its line feed
};

// The running watcher: a notifier on the `events` folder and one thread reading the log.
class ExportLogWatcher {
 public:
  ~ExportLogWatcher();
  ExportLogWatcher(const ExportLogWatcher&) = delete;
  ExportLogWatcher& operator=(const ExportLogWatcher&) = delete;
  // Ends the watch and joins the thread.
  void stop();

 private:
  friend std::expected<std::unique_ptr<ExportLogWatcher>, std::string> start_export_log_watcher(
      ExportLogLocation location, shell::Shell& app);
  ExportLogWatcher() = default;
  std::unique_ptr<platform::Notifier> notifier_;
  std::thread thread_;
};

// Errors: "Failed to create watcher: {}", "Failed to watch directory: {}".
std::expected<std::unique_ptr<ExportLogWatcher>, std::string> start_export_log_watcher(ExportLogLocation location,
                                                                                       shell::Shell& app);

}  // namespace orlix::indexer
