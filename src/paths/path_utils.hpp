#pragma once
// Path utilities: network-path tests, reachability probes with hard time limits and a
// one-minute memory of unreachable hosts, the process-wide table of mapped network drives,
// conversions between the share form (\\server\share\...) and the mapped-drive form
// (Z:\...), and the normalisation of paths before they are stored or compared.
//
// Paths are UTF-8 texts; invalid sequences are read as U+FFFD. No operation reports an error:
// each answers a boolean, an optional path or a path. Windows-style texts are handled as text
// on every system; POSIX paths pass through unchanged.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orlix::paths {

// True for the share forms: the text begins with "\\" or "//" (verbatim \\?\ paths included).
bool is_network_path(const std::string& path);

// True when the path could be reached within the limits: for a share path, a TCP connection to
// the host's probe port (445) within 500 ms, then for every path its metadata within 500 ms.
// A host that failed within the last 60 s answers false at once without network traffic.
bool path_reachable_with_timeout(const std::string& path);

// The process-wide table of mapped network drives: share root text (server/share, no leading
// or trailing separator) -> drive text (Z:).
struct MappedDriveTable {
  // Guards entries and last_refresh; held for a whole refresh, including the probing of the drive
  // letters.
  std::mutex mutex;
  std::map<std::string, std::string> entries;
  std::chrono::steady_clock::time_point last_refresh;
};
MappedDriveTable& mapped_drive_table();

// Rebuilds the table when 60 s have passed since the last refresh or when it is empty.
void refresh_mapped_drives();

// \\server\share\x or \\?\UNC\server\share\x -> Z:\x when a mapped drive covers the share.
std::optional<std::string> convert_unc_to_mapped_drive(const std::string& path);

// Z:\x -> \\server\share\x when Z: is a mapped drive (the letter's case must match the table).
std::optional<std::string> convert_mapped_drive_to_unc(const std::string& path);

// The storage form of a path: drive-letter paths unchanged; share paths in their mapped-drive
// form where a mapped drive covers them; anything else unchanged.
std::string normalize_path_for_storage(const std::string& path);
std::string normalize_path_string(const std::string& text);

// The drive prober: given a drive root ("Z:\"), the canonical final path of that root as the
// operating system resolves it ("\\?\UNC\server\share\" for a mapped network drive), or none.
// Linux has no drive letters, so none is installed and the table stays empty without any probe;
// tests install a fake one. Installing a prober makes the table due for a refresh.
using DriveProber = std::function<std::optional<std::string>(const std::string& drive_root)>;
void set_drive_prober(DriveProber prober);

// The TCP port the reachability probe connects to (445, the file-sharing port).
void set_probe_port(std::uint16_t port);

namespace testing {
// Moves every remembered host failure `by` into the past, as if that time had gone by.
void age_failed_hosts(std::chrono::seconds by);
// The number of probe threads started and not yet finished.
int probes_in_flight();
// The most probe threads running at once; past it a probe answers as failed. Default 64.
void set_probe_cap(int cap);
}  // namespace testing

}  // namespace orlix::paths
