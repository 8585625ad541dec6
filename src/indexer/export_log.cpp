/*
 * Follows a log of JSON lines and emits kExportBatchDetected for each "export_batch" entry.
 * resolve_export_log finds the log and its present size, and start_export_log_watcher watches its
 * folder from there. Notifications pass through a channel to one thread, which owns the
 * ExportLogReader, so the read position needs no lock. The reader moves that position past a line
 * before handing it on. Dropping the notifier closes the channel, and that is what ends the
 * thread.
 */
#include "indexer/export_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "indexer/events.hpp"
#include "platform/known_folders.hpp"
#include "shell/command.hpp"
#include "util/expected.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/strict_json.hpp"

namespace orlix::indexer {

namespace {

std::string sys_error(int err) { return std::system_category().message(err); }

// A file descriptor closed when it goes.
struct Fd {
  // Negative means there is nothing to close. Keep one Fd for each descriptor: a copy would close
  // it a second time.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Returns a view into the input, so the input must outlive it. Once a first non-blank character is
// found, a last one exists too, so the length cannot go wrong.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

std::expected<std::string, std::string> read_string(const Json& v, const char* key) {
  if (!v.is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
  return v.get<std::string>();
}

// Unsigned values are tested first because is_number_integer accepts them as well, and one above
// the signed range would change its value in the cast.
std::expected<std::int64_t, std::string> read_timestamp(const Json& v) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(std::string("`timestamp` out of range"));
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::unexpected(std::string("invalid type for `timestamp`: expected an integer"));
}

// An explicit null gives the same empty result as leaving the field out. Both integer forms the
// reader may produce are range-checked before they are narrowed to 32 bits.
std::expected<std::optional<std::uint32_t>, std::string> read_file_count(const Json& v) {
  if (v.is_null()) return std::optional<std::uint32_t>{};
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
      v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  return std::unexpected(std::string("invalid value for `file_count`: expected an integer from 0 to 4294967295"));
}

}  // namespace

// Creates the events folder if needed, since the watcher needs a folder to watch, but not the log
// itself.
std::expected<ExportLogLocation, std::string> resolve_export_log() {
  auto base = platform::local_app_data_dir();
  if (!base) return std::unexpected("Failed to find LOCALAPPDATA");
  auto events = *base / "Orlix" / "events";
  (void)platform::orlix_data_dir();  // the program's folder first, for its owner alone
  std::error_code ec;
  // An existing folder is no error here, so success is judged by the error code and a check that
  // the path is a folder.
  std::filesystem::create_directories(events, ec);
  if (ec || !std::filesystem::is_directory(events))
    return std::unexpected("Failed to create events directory: " +
                           (ec ? ec.message() : std::string("not a directory: ") + events.string()));
  ExportLogLocation loc{events / "export_log.jsonl", 0};
  // A log that does not exist yet is accepted and leaves the offset at 0, so whatever is first
  // written to it will be read.
  auto status = std::filesystem::status(loc.path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected("Failed to get log file metadata: " + ec.message());
  if (std::filesystem::is_regular_file(status)) {
    // Starting at the present size keeps old entries from being reported again: with a log of 1200
    // bytes, reading begins at byte 1200.
    loc.offset = std::filesystem::file_size(loc.path, ec);
    if (ec) return std::unexpected("Failed to get log file metadata: " + ec.message());
  }
  return loc;
}

// Accepts an entry as an object with named fields or as an array in fixed order, such as
// ["export_batch", "/p/Game.uproject", 1700, 3]. Both forms end in the same four pointers, so the
// type checks below are shared. `file_count` may be left out; in an array that means three
// elements.
std::expected<ExportLogEntry, std::string> parse_export_log_entry(std::string_view line) {
  // Duplicate keys are refused and nesting is bounded without recursion: a hostile line can
  // neither pick which of two values counts nor exhaust the stack.
  auto doc = strict_json::parse(line, {.max_depth = 64});
  if (!doc) return std::unexpected(doc.error());
  ExportLogEntry entry;
  const Json* op = nullptr;
  const Json* project_path = nullptr;
  const Json* timestamp = nullptr;
  const Json* file_count = nullptr;
  if (doc->is_object()) {
    auto find = [&](const char* key) -> const Json* {
      auto it = doc->find(key);
      return it == doc->end() ? nullptr : &*it;
    };
    op = find("op");
    project_path = find("project_path");
    timestamp = find("timestamp");
    file_count = find("file_count");
    // Checked in this order, so the error names the first missing field.
    for (auto [key, v] : {std::pair{"op", op}, {"project_path", project_path}, {"timestamp", timestamp}})
      if (v == nullptr) return std::unexpected(fmt::format("missing field `{}`", key));
  } else if (doc->is_array()) {
    if (doc->size() < 3 || doc->size() > 4)
      return std::unexpected(fmt::format("invalid length {}, expected 3 or 4 elements", doc->size()));
    op = &(*doc)[0];
    project_path = &(*doc)[1];
    timestamp = &(*doc)[2];
    if (doc->size() == 4) file_count = &(*doc)[3];
  } else {
    return std::unexpected(std::string("invalid type: expected an object or an array"));
  }
  entry.op = ORLIX_TRY(read_string(*op, "op"));
  entry.project_path = ORLIX_TRY(read_string(*project_path, "project_path"));
  // GCC 12 warns that the move of the error text out of the std::expected reads past it: a false
  // positive of its -Warray-bounds and -Wstringop-overread on libstdc++'s inlined string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  entry.timestamp = ORLIX_TRY(read_timestamp(*timestamp));
#pragma GCC diagnostic pop
  if (file_count != nullptr) entry.file_count = ORLIX_TRY(read_file_count(*file_count));
  return entry;
}

// Blank lines and entries with another `op` are passed over silently, and a malformed line is
// logged. read_new has already moved past the line by now, so a bad one is reported once and does
// not hold up those after it.
void ExportLogReader::handle_line(std::string_view line, const std::function<void(const std::string&)>& on_batch) {
  const std::string_view text = trim(line);
  if (text.empty()) return;
  auto entry = parse_export_log_entry(text);
  if (!entry) {
    log::err("[ExportLogWatcher] JSON parse error: {}", entry.error());
    return;
  }
  if (entry->op != "export_batch") return;
  log::out("[ExportLogWatcher] 📨 Detected export for: {}", entry->project_path);
  on_batch(entry->project_path);
}

// Reads from offset_ to the end of the file and handles each complete line. offset_ always marks
// the first byte not yet dealt with. A failed read leaves it at the start of the unfinished line,
// so the collected part is read again next time and nothing is lost.
std::expected<void, std::string> ExportLogReader::read_new(const std::function<void(const std::string&)>& on_batch) {
  // Non-blocking, so that a FIFO put where the log belongs cannot hold the thread.
  Fd file{::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return std::unexpected("Failed to open log: " + sys_error(errno));
  // Asks the open descriptor, not the path, so the type and length belong to the very file that is
  // read below.
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected("Failed to get metadata: " + sys_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Failed to open log: not a regular file"));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length < offset_) {
    offset_ = 0;  // truncated or replaced: read from the start
    skipping_long_line_ = false;
  }
  // One write can bring several notifications; those that find nothing new stop here.
  if (length == offset_) return {};
  if (::lseek(file.fd, static_cast<off_t>(offset_), SEEK_SET) < 0)
    return std::unexpected("Failed to seek: " + sys_error(errno));

  std::string pending;  // bytes of the current line, not yet handled
  char buffer[8192];
  while (true) {
    // A line may span several reads, and one read may hold several lines, so pieces are gathered
    // in `pending` until a line feed arrives.
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("Failed to read line: " + sys_error(errno));
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      // The piece keeps its line feed, so that adding its size to the offset counts every byte.
      const std::string_view piece = chunk.substr(0, nl == std::string_view::npos ? chunk.size() : nl + 1);
      chunk.remove_prefix(piece.size());
      // The rest of an overlong line is counted but not stored. The flag is a member, so skipping
      // goes on in the next call if the line's end has not been written yet.
      if (skipping_long_line_) {
        offset_ += piece.size();
        if (nl != std::string_view::npos) skipping_long_line_ = false;
        continue;
      }
      pending.append(piece);
      if (nl != std::string_view::npos) {
        // Moved before the line is cut: from offset 100, a line of 41 bytes ending in "\r\n" sets
        // the offset to 141, while the handler sees 39 bytes.
        offset_ += pending.size();
        std::string_view line(pending);
        line.remove_suffix(1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        handle_line(line, on_batch);
        pending.clear();
      } else if (pending.size() > kMaxLine) {
        log::err("[ExportLogWatcher] JSON parse error: line longer than {} bytes", kMaxLine);
        // The collected part is given up for good, which bounds memory to about kMaxLine plus one
        // buffer.
        offset_ += pending.size();
        pending.clear();
        skipping_long_line_ = true;
      }
    }
  }
  // A last line without its line feed counts only once it parses; otherwise it is read again,
  // with its rest, next time.
  if (!pending.empty() && !trim(pending).empty()) {
    // A half-written {"op":"exp does not parse, so the offset stays at its start. If the entry is
    // whole, the offset moves past it, and a line feed written later arrives as a blank line,
    // which handle_line ignores.
    if (auto entry = parse_export_log_entry(trim(pending)); entry) {
      offset_ += pending.size();
      handle_line(pending, on_batch);
    }
  }
  return {};
}

// The thread must be joined before its member is destroyed, as destroying a joinable std::thread
// ends the program.
ExportLogWatcher::~ExportLogWatcher() { stop(); }

void ExportLogWatcher::stop() {
  // The notifier's handler holds the only sender: with it gone the thread sees the channel
  // closed and ends.
  notifier_.reset();
  // The test makes a second call harmless, such as the destructor's after an explicit stop. The
  // watcher's own thread must not call this, since it would wait for itself.
  if (thread_.joinable()) thread_.join();
}

// Sets up the channel, then the watch, and starts the thread last, so an error on the way returns
// with no thread to stop. Changes seen before the thread runs wait in the channel. The thread
// refers to `app`, which must outlive the watcher.
std::expected<std::unique_ptr<ExportLogWatcher>, std::string> start_export_log_watcher(ExportLogLocation location,
                                                                                       shell::Shell& app) {
  log::out("[ExportLogWatcher] 🔍 Starting watcher for: {}", location.path.string());
  auto [tx, rx] = Channel<platform::Notification>::make();
  // Where GCC 12 inlines the send into the handler, it takes the moved notification's paths for
  // maybe uninitialized as it destroys them: a false positive of its -Wmaybe-uninitialized (the
  // notification holds a change or an error, each whole).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  auto notifier = platform::Notifier::create([tx = std::move(tx)](platform::Notification n) mutable {
    if (!tx.send(std::move(n))) log::err("[ExportLogWatcher] Failed to send event: {}", "receiver gone");
  });
#pragma GCC diagnostic pop
  if (!notifier) return std::unexpected("Failed to create watcher: " + notifier.error());
  // The folder is watched instead of the file, so the log's later creation is noticed too.
  if (auto r = (*notifier)->watch(location.path.parent_path(), platform::WatchDepth::OneFolder); !r)
    return std::unexpected("Failed to watch directory: " + r.error());

  std::unique_ptr<ExportLogWatcher> watcher(new ExportLogWatcher());
  watcher->notifier_ = std::move(*notifier);
  watcher->thread_ = std::thread([rx = std::move(rx), location = std::move(location), &app]() mutable {
    log::out("[ExportLogWatcher] 🎯 Event loop started");
    ExportLogReader reader(location.path, location.offset);
    const auto emit = [&app](const std::string& project_path) {
      (void)shell::emit_event(app, kExportBatchDetected, project_path);
    };
    while (true) {
      // Blocks until a notification arrives or the sender is gone.
      auto n = rx.recv();
      if (!n) {
        log::out("[ExportLogWatcher] 🛑 Channel closed");
        return;
      }
      // A watch error is logged and the loop goes on, as only a closed channel ends it.
      if (!*n) {
        log::err("[ExportLogWatcher] Watch error: {}", n->error());
        continue;
      }
      const auto& event = **n;
      if (event.kind != platform::ChangeKind::Create && event.kind != platform::ChangeKind::Modify) continue;
      bool ours = false;
      // Other files in the folder also cause notifications. The path must equal the log's path
      // exactly.
      for (const auto& p : event.paths) ours = ours || p == location.path;
      if (!ours) continue;
      // A failed read does not end the loop; the next change tries again from the position the
      // reader has kept.
      if (auto r = reader.read_new(emit); !r) log::err("[ExportLogWatcher] Error processing log: {}", r.error());
    }
  });
  return watcher;
}

}  // namespace orlix::indexer
