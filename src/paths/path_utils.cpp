/*
 * Answers whether a path can be reached in time and rewrites paths between share and drive-letter
 * form. Calls that may hang go through `run_probe`, which hands each to a detached thread and
 * waits only until a deadline. Reachability chains two such probes, a TCP connection and a
 * metadata read, behind a memory of failed hosts. The conversions first call
 * `refresh_mapped_drives`, which rebuilds a stale table by probing 26 drive roots, and then search
 * it under the table's mutex. That mutex is not recursive, so the refresh must return before a
 * conversion locks the table.
 */
#include "paths/path_utils.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "paths/windows_form.hpp"
#include "platform/file_ops.hpp"
#include "platform/net_probe.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlix::paths {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kProbeLimit = 500ms;
constexpr auto kFailureMemory = 60s;
constexpr auto kTableFreshness = 60s;

constexpr std::string_view kVerbatimShare = "\\\\?\\UNC\\";
constexpr std::string_view kVerbatim = "\\\\?\\";
constexpr std::string_view kShare = "\\\\";
constexpr std::string_view kSlashShare = "//";

std::string replace_all(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

std::string_view trim_leading(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Probe threads. Every probe that may hang in the operating system runs on a detached thread of
// its own, so only that thread hangs. A probe of the same key that is still running is shared
// by later callers instead of starting another thread, and no more than the cap run at once:
// past it, or when a thread cannot be started, the probe answers as failed.

std::atomic<int> g_in_flight{0};
std::atomic<int> g_probe_cap{64};

// One probe's answer, shared by the waiting callers and the thread, so it outlives whichever of
// them leaves first.
template <class T>
struct ProbeSlot {
  // Guards done and value.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  T value{};
};

// There is one registry per answer type, so the connection and metadata probes, both bool, share
// one; the kind at the start of each key keeps them apart.
template <class T>
struct ProbeRegistry {
  // Guards running.
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<ProbeSlot<T>>> running;
};

template <class T>
ProbeRegistry<T>& probe_registry() {
  // Never destroyed: detached probe threads may still use it while the process ends.
  static auto* registry = new ProbeRegistry<T>;
  return *registry;
}

template <class T>
struct ProbeResult {
  bool started = false;    // a probe ran (or was already running) for this call
  std::optional<T> value;  // its answer, when it came within the limit
};

// The deadline is taken before any lock, so waiting for the registry counts against the limit. The
// key must describe the work completely: a caller that finds it running gets that probe's answer,
// and its own `work` is not run.
template <class T>
ProbeResult<T> run_probe(const std::string& key, std::chrono::milliseconds limit, std::function<T()> work) {
  const auto deadline = Clock::now() + limit;
  auto& registry = probe_registry<T>();
  std::shared_ptr<ProbeSlot<T>> slot;
  {
    std::lock_guard lock(registry.mutex);
    if (auto it = registry.running.find(key); it != registry.running.end()) {
      slot = it->second;
    } else {
      // Claim a place under the cap, shared by the probes of every kind.
      for (int n = g_in_flight.load();;) {
        // Nothing is registered yet, so no state is left behind; `started` stays false, which
        // tells a refused probe from a failed one.
        if (n >= g_probe_cap.load()) return {};
        if (g_in_flight.compare_exchange_weak(n, n + 1)) break;
      }
      slot = std::make_shared<ProbeSlot<T>>();
      registry.running.emplace(key, slot);
      try {
        std::thread([slot, key, work = std::move(work), &registry] {
          T value{};
          // An exception leaving a detached thread would end the process; swallowed here, it
          // leaves the default value, false or none, as the answer.
          try {
            value = work();
          } catch (...) {
          }
          {
            std::lock_guard done_lock(slot->mutex);
            slot->value = std::move(value);
            slot->done = true;
          }
          slot->done_cv.notify_all();
          {
            // The answer is set before the key is released, so a caller arriving in between finds
            // the slot and reads it at once; afterwards the same key starts a new probe.
            std::lock_guard reg_lock(registry.mutex);
            if (auto it = registry.running.find(key); it != registry.running.end() && it->second == slot)
              registry.running.erase(it);
          }
          // Counted down only when the work has really returned: a probe whose callers timed out
          // keeps its place under the cap while it hangs.
          --g_in_flight;
        }).detach();
      } catch (const std::system_error&) {
        // The registry mutex has been held since the slot was added, so no other caller can be
        // waiting on the slot dropped here.
        registry.running.erase(key);
        --g_in_flight;
        return {};
      }
    }
  }
  std::unique_lock lock(slot->mutex);
  if (!slot->done_cv.wait_until(lock, deadline, [&] { return slot->done; })) return {true, {}};
  return {true, slot->value};
}

// ---------------------------------------------------------------------------------------------
// Reachability.

struct FailedHostCache {
  // Guards hosts (shared for a lookup, whole for a change).
  std::shared_mutex lock;
  std::map<std::string, Clock::time_point> hosts;
};

FailedHostCache& failed_host_cache() {
  static auto* cache = new FailedHostCache;
  return *cache;
}

std::atomic<std::uint16_t> g_probe_port{445};

// An expired entry is ignored rather than erased, so a shared lock is enough; the next failure
// overwrites its time.
bool host_failed_recently(const std::string& host) {
  auto& cache = failed_host_cache();
  std::shared_lock lock(cache.lock);
  auto it = cache.hosts.find(host);
  return it != cache.hosts.end() && Clock::now() - it->second < kFailureMemory;
}

void record_host_failure(const std::string& host) {
  auto& cache = failed_host_cache();
  std::unique_lock lock(cache.lock);
  cache.hosts[host] = Clock::now();
}

// ---------------------------------------------------------------------------------------------
// Mapped drives.

struct ProberHolder {
  // Guards prober and generation.
  std::mutex mutex;
  DriveProber prober;
  std::uint64_t generation = 0;  // keeps probes of an older prober from being shared
};

ProberHolder& prober_holder() {
  static auto* holder = new ProberHolder;
  return *holder;
}

using DrivePair = std::pair<std::string, std::string>;  // share root text, drive text

// Turns the prober's answer into a table entry: `\\?\UNC\srv\share\` loses its prefix, becomes
// `srv/share/` and is stored as `srv/share`. A timeout, a refused probe and a local drive all end
// as none, which keeps the letter out of the table.
std::optional<DrivePair> canonicalize_with_timeout(const std::string& root, const std::string& drive,
                                                   std::chrono::milliseconds limit, const DriveProber& prober,
                                                   std::uint64_t generation) {
  auto result = run_probe<std::optional<std::string>>(fmt::format("drive\x1f{}\x1f{}", generation, root), limit,
                                                      [prober, root] { return prober(root); });
  if (!result.value || !*result.value) return std::nullopt;
  const std::string canonical = utf8::lossy_per_invalid_part(**result.value);
  std::string_view rest;
  if (canonical.starts_with(kVerbatimShare) && canonical.size() > kVerbatimShare.size()) {
    rest = std::string_view(canonical).substr(kVerbatimShare.size());
  } else if (is_share_form(canonical) && !canonical.starts_with(kVerbatim) && canonical.size() >= 3) {
    rest = std::string_view(canonical).substr(kShare.size());
  } else {
    return std::nullopt;  // a local drive (\\?\C:\) or any other form
  }
  std::string share_root = replace_all(std::string(rest), '\\', '/');
  // Stored without a trailing separator, so that paths below the share root still match.
  while (!share_root.empty() && share_root.back() == '/') share_root.pop_back();
  if (share_root.empty()) return std::nullopt;
  return DrivePair{std::move(share_root), drive};
}

std::optional<DrivePair> probe_drive_root(char letter, const DriveProber& prober, std::uint64_t generation) {
  const std::string drive{letter, ':'};
  return canonicalize_with_timeout(drive + "\\", drive, kProbeLimit, prober, generation);
}

}  // namespace

bool is_network_path(const std::string& path) { return is_share_form(path) || path.starts_with(kSlashShare); }

// The probes run one after the other, so a share path can take about twice `kProbeLimit`. Only a
// failed connection is remembered, not an unreadable path on a host that answers.
bool path_reachable_with_timeout(const std::string& path) {
  const std::string text = utf8::lossy_per_invalid_part(path);
  std::size_t prefix = 0;
  // The verbatim share prefix is tested first because it also begins with two backslashes.
  // `\\?\C:\x` matches neither branch, keeps prefix 0 and goes straight to the metadata probe.
  if (text.starts_with(kVerbatimShare))
    prefix = kVerbatimShare.size();
  else if ((is_share_form(text) && !text.starts_with(kVerbatim)) || text.starts_with(kSlashShare))
    prefix = 2;

  if (prefix != 0) {
    const std::size_t end = text.find_first_of("\\/", prefix);
    const std::string host = text.substr(prefix, end == std::string::npos ? std::string::npos : end - prefix);
    if (host_failed_recently(host)) return false;
    const std::uint16_t port = g_probe_port.load();
    auto connected = run_probe<bool>(fmt::format("tcp\x1f{}\x1f{}", host, port), kProbeLimit, [host, port] {
      return platform::tcp_connect_with_timeout(host, port, kProbeLimit);
    });
    if (!connected.value || !*connected.value) {
      // A probe that could not even start says nothing about the host: not remembered.
      if (connected.started) record_host_failure(host);
      return false;
    }
  }

  // The original bytes are used here, not the repaired `text`, which could name another file when
  // the path holds invalid UTF-8.
  auto readable = run_probe<bool>(fmt::format("stat\x1f{}", path), kProbeLimit,
                                  [path] { return platform::metadata_readable(path); });
  return readable.value.value_or(false);
}

MappedDriveTable& mapped_drive_table() {
  static auto* table = [] {
    auto* t = new MappedDriveTable;
    t->last_refresh = Clock::now() - std::chrono::seconds(3600);
    return t;
  }();
  return *table;
}

// Holding the table mutex for the whole rebuild makes concurrent callers wait and then use the
// filled table instead of probing again. An empty table never counts as fresh.
void refresh_mapped_drives() {
  auto& table = mapped_drive_table();
  std::lock_guard lock(table.mutex);
  if (Clock::now() - table.last_refresh < kTableFreshness && !table.entries.empty()) return;
  table.entries.clear();

  DriveProber prober;
  std::uint64_t generation;
  {
    // Copied out together, so that the prober runs without the holder's mutex and under the
    // generation that belongs to it.
    auto& holder = prober_holder();
    std::lock_guard holder_lock(holder.mutex);
    prober = holder.prober;
    generation = holder.generation;
  }
  if (prober) {
    std::array<std::optional<DrivePair>, 26> found;
    // Each letter writes its own element, so the results need no lock, and the waits for slow
    // drives can overlap instead of adding up.
    tbb::parallel_for(0, 26, [&](int i) {
      found[static_cast<std::size_t>(i)] = probe_drive_root(static_cast<char>('A' + i), prober, generation);
    });
    // In the order of the letters: of two drives leading to one share root, the later is kept.
    for (auto& pair : found)
      if (pair) table.entries[pair->first] = pair->second;
  }
  table.last_refresh = Clock::now();
}

// With `srv/share` mapped to `Z:`, `\\srv\share\a\b` gives the key `srv/share/a/b`, the remainder
// `a/b` and the answer `Z:\a\b`; the share root itself answers `Z:\`.
std::optional<std::string> convert_unc_to_mapped_drive(const std::string& path) {
  const std::string text = utf8::lossy_per_invalid_part(path);
  if (!is_share_form(text)) return std::nullopt;
  refresh_mapped_drives();

  std::string_view rest = text;
  if (rest.starts_with(kVerbatimShare))
    rest.remove_prefix(kVerbatimShare.size());
  else if (rest.starts_with(kVerbatim))
    rest.remove_prefix(kVerbatim.size());
  else
    rest.remove_prefix(kShare.size());
  if (rest.empty()) return std::nullopt;
  const std::string key = replace_all(std::string(rest), '\\', '/');

  auto& table = mapped_drive_table();
  std::lock_guard lock(table.mutex);
  // Of several fitting share roots (drives mapped to nested folders of one share), the longest,
  // that is the most specific, wins.
  const std::pair<const std::string, std::string>* best = nullptr;
  for (const auto& entry : table.entries) {
    const std::string& root = entry.first;
    // The root must be followed by a separator or the end, so `srv/share2/x` does not match the
    // root `srv/share`.
    if (key.starts_with(root) && (key.size() == root.size() || key[root.size()] == '/') &&
        (best == nullptr || root.size() > best->first.size()))
      best = &entry;
  }
  if (best == nullptr) return std::nullopt;
  const std::string_view remainder = trim_leading(std::string_view(key).substr(best->first.size()), '/');
  if (remainder.empty()) return best->second + "\\";
  return best->second + "\\" + replace_all(std::string(remainder), '/', '\\');
}

// A refresh enters drives in upper case, so `z:\x` finds nothing. With `Z:` on `srv/share`,
// `Z:\a/b` becomes `\\srv\share\a\b`, and a bare `Z:` becomes `\\srv\share\`.
std::optional<std::string> convert_mapped_drive_to_unc(const std::string& path) {
  const std::string text = utf8::lossy_per_invalid_part(path);
  if (!starts_with_drive_letter(text)) return std::nullopt;
  const std::string drive = text.substr(0, 2);
  refresh_mapped_drives();

  std::string share_root;
  {
    auto& table = mapped_drive_table();
    std::lock_guard lock(table.mutex);
    auto it = std::find_if(table.entries.begin(), table.entries.end(),
                           [&](const auto& e) { return e.second == drive; });
    if (it == table.entries.end()) return std::nullopt;
    share_root = it->first;
  }
  const std::string_view rest = trim_leading(trim_leading(std::string_view(text).substr(2), '\\'), '/');
  std::string unc = "\\\\" + replace_all(share_root, '/', '\\') + "\\" + replace_all(std::string(rest), '/', '\\');
  log::out("[PathUtils] 🔄 Converted mapped drive to UNC: {} -> {}", text, unc);
  return unc;
}

std::string normalize_path_for_storage(const std::string& path) {
  if (starts_with_drive_letter(path)) return path;
  if (is_network_path(path))
    if (auto mapped = convert_unc_to_mapped_drive(path)) return *mapped;
  return path;
}

std::string normalize_path_string(const std::string& text) {
  return utf8::lossy_per_invalid_part(normalize_path_for_storage(text));
}

// The two mutexes are taken in turn, not nested: a refresh locks the holder's while it holds the
// table's, so nesting them here in the opposite order could deadlock. The prober is exchanged
// first, so a refresh still using the old one finishes before the table is cleared and its entries
// do not survive.
void set_drive_prober(DriveProber prober) {
  {
    auto& holder = prober_holder();
    std::lock_guard lock(holder.mutex);
    holder.prober = std::move(prober);
    ++holder.generation;
  }
  auto& table = mapped_drive_table();
  std::lock_guard lock(table.mutex);
  table.entries.clear();
  table.last_refresh = Clock::now() - std::chrono::seconds(3600);
}

void set_probe_port(std::uint16_t port) { g_probe_port.store(port); }

namespace testing {

void age_failed_hosts(std::chrono::seconds by) {
  auto& cache = failed_host_cache();
  std::unique_lock lock(cache.lock);
  for (auto& [host, when] : cache.hosts) when -= by;
}

int probes_in_flight() { return g_in_flight.load(); }

void set_probe_cap(int cap) { g_probe_cap.store(cap); }

}  // namespace testing

}  // namespace orlix::paths
