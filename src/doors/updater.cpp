/*
 * Looks for a newer version and puts it in place of the program's executable. `check` fetches and
 * reads the manifest and stores an offered one in `found_`; `install` works only from that stored
 * copy, so a check that found something has to come first. During an install each chunk passes
 * from the network to the hasher, then to a temporary file, then to the progress count. The
 * signature is checked once the last chunk is in, and the rename follows only if it matches.
 * `found_mutex_` guards the stored manifest, and the `installing_` flag admits one install at a
 * time.
 */
#include "doors/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include "doors/http_fetch.hpp"
#include "platform/file_ops.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::doors {

namespace fs = std::filesystem;

namespace {

// 2 MiB, the amount of newly written data that triggers the next early write-back.
constexpr off_t kWritebackStep = 2 << 20;

std::string errno_text(int err) { return std::system_category().message(err); }

// A name beside the executable that no earlier attempt can hold.
fs::path temporary_beside(const fs::path& executable) {
  // Six bytes give twelve hex digits, so `orlix` becomes `.orlix.update-` and those digits. The
  // file has to share the executable's folder because a rename cannot cross file systems.
  unsigned char bytes[6];
  randombytes_buf(bytes, sizeof bytes);
  std::string suffix;
  for (unsigned char b : bytes) suffix += fmt::format("{:02x}", b);
  return executable.parent_path() / fmt::format(".{}.update-{}", executable.filename().string(), suffix);
}

// Progress notices to the page, at most one "Progress" each 100 ms: the page only sums the
// lengths, and a notice per network read would flood both doors during a large download.
class ProgressNotices {
 public:
  // Keeps a reference, so the callback must outlive this object; in `install` both last until the
  // call returns.
  explicit ProgressNotices(const InstallProgressFn& fn) : fn_(fn) {}

  void started(std::optional<std::uint64_t> length) {
    fn_(Json{{"event", "Started"}, {"data", Json{{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
    // The interval counts from here, so the first "Progress" comes at least 100 ms after
    // "Started".
    last_ = std::chrono::steady_clock::now();
  }
  void chunk(std::size_t n) {
    // Chunks of 16384 bytes arriving 40, 80 and 120 ms after the last notice produce one notice of
    // 49152 at 120 ms.
    pending_ += n;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ >= std::chrono::milliseconds(100)) {
      flush();
      last_ = now;
    }
  }
  void finished() {
    // Sends what the last interval held back; without it the lengths the page sums would fall
    // short of the download.
    flush();
    fn_(Json{{"event", "Finished"}});
  }

 private:
  void flush() {
    if (pending_ == 0) return;
    fn_(Json{{"event", "Progress"}, {"data", Json{{"chunkLength", pending_}}}});
    pending_ = 0;
  }

  const InstallProgressFn& fn_;
  std::uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// Makes the verified package at `path`: created new (never through a link), streamed in while
// hashed, its signature checked, given the executable's mode. Removes what it made on failure.
std::expected<void, std::string> fill_verified(const fs::path& path, const fs::path& folder, mode_t mode,
                                               const minisign::PublicKey& key, const minisign::Signature& signature,
                                               const ByteSource& source, const InstallHooks& hooks) {
  // O_EXCL makes an existing name an error instead of overwriting it. Mode 0600 keeps the file
  // from being executable until its signature has matched.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved at once, since the calls that build the message may change errno.
    const int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS)
      return std::unexpected(fmt::format("Cannot write to {} ({}): update Orlix View through your package manager",
                                         folder.string(), errno_text(err)));
    return std::unexpected(fmt::format("Cannot install the update: {}", errno_text(err)));
  }
  // Run on the spot as a lambda so that each early return inside still reaches the close and the
  // unlink below.
  auto result = [&]() -> std::expected<void, std::string> {
    minisign::Hasher hasher;
    // Writing back to disk starts while the download goes on, so that the flush before the
    // rename finds little left to do.
    off_t written = 0, unflushed_from = 0;
    // The hasher and the file receive the same chunks in the same order, so the signature is
    // checked against exactly what was written.
    ORLIX_TRY(source([&](std::string_view chunk) -> std::expected<void, std::string> {
      hasher.update(chunk);
      if (!platform::write_all(fd, chunk))
        return std::unexpected(fmt::format("Cannot install the update: {}", errno_text(errno)));
      written += static_cast<off_t>(chunk.size());
      // With chunks of 1 MiB the second one brings the difference to 2 MiB, and that range starts
      // on its way to disk. The call only starts the writing and promises no durability, so its
      // result can be ignored.
      if (written - unflushed_from >= kWritebackStep) {
        (void)::sync_file_range(fd, unflushed_from, written - unflushed_from, SYNC_FILE_RANGE_WRITE);
        unflushed_from = written;
      }
      return {};
    }));
    ORLIX_TRY_WITH(minisign::verify(key, signature, hasher.finish()), "Signature check failed: {}");
    // Comes after the signature check on purpose. Unlike the mode given to open, fchmod is not
    // narrowed by the umask.
    if (::fchmod(fd, mode) != 0)
      return std::unexpected(fmt::format("Cannot install the update: {}", errno_text(errno)));
    return {};
  }();
  // The descriptor is closed in either case. A failed close can report a late write error, so it
  // fails the install, but it does not replace an earlier error text.
  if (::close(fd) != 0 && result)
    result = std::unexpected(fmt::format("Cannot install the update: {}", errno_text(errno)));
  // A failing hook takes the same path as a bad signature: the temporary file is removed.
  if (result && hooks.before_rename) result = hooks.before_rename();
  if (!result) ::unlink(path.c_str());
  return result;
}

// The first line of a small file, or nothing when it cannot be read as one.
std::optional<std::string> first_line_of(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging when the name belongs to a FIFO; the fstat below then
  // lets only regular files be read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> line;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n >= 0) {
      std::string_view text(buf, static_cast<std::size_t>(n));
      // Without a newline, find gives npos and the whole buffer is taken, at most 256 bytes. An
      // empty file yields an empty line rather than nullopt.
      line = std::string(text.substr(0, text.find('\n')));
    }
  }
  ::close(fd);
  return line;
}

// A package manager's name as the marker gives it: a short word of letters, digits and `-._+`.
std::string manager_name(const std::optional<std::string>& line) {
  constexpr std::string_view kAnyManager = "a package manager";
  if (!line) return std::string(kAnyManager);
  std::string_view name = *line;
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) name.remove_suffix(1);
  // The name ends up in text shown to the user, so anything but one short word is replaced by the
  // general phrase: "apt" with a trailing carriage return gives "apt", while "my tool" fails on
  // its inner space.
  const bool word = !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '+';
  });
  return word ? std::string(name) : std::string(kAnyManager);
}

// Whether dpkg's list of the package's files names `executable`.
bool dpkg_lists(const fs::path& list, const fs::path& executable) {
  std::ifstream in(list);
  if (!in) return false;
  std::error_code ec;
  // Resolved paths are compared as well, because the list may name the file through a linked
  // folder, such as /bin for /usr/bin.
  const fs::path wanted = fs::weakly_canonical(executable, ec);
  for (std::string line; std::getline(in, line);) {
    // Comparing the last component first spares resolving each listed file on disk.
    if (line.empty() || fs::path(line).filename() != executable.filename()) continue;
    if (line == executable.string()) return true;
    // A failed resolution returns an empty path, so the second test of `ec` keeps two failures
    // from passing as equal. Clearing `ec` afterwards lets the next line be tried.
    if (!ec && fs::weakly_canonical(line, ec) == wanted && !ec) return true;
    ec.clear();
  }
  return false;
}

}  // namespace

std::optional<std::string> package_manager_of(const fs::path& executable, const fs::path& dpkg_info) {
  if (executable.empty()) return std::nullopt;
  const fs::path marker = executable.parent_path() / kPackageMarker;
  // lstat looks at the entry itself, so even a dangling symbolic link counts as the marker. The
  // marker is consulted before dpkg's lists and wins over them.
  struct stat st {};
  // Any entry of that name marks the install, whatever it is and whether or not it can be read.
  if (::lstat(marker.c_str(), &st) == 0) return manager_name(first_line_of(marker));
  // dpkg adds the architecture to the list's name for some packages, hence two candidates.
  for (const char* list : {"orlix.list", "orlix:amd64.list"})
    if (dpkg_lists(dpkg_info / list, executable)) return "dpkg";
  return std::nullopt;
}

std::optional<std::string> feed_page(std::string_view endpoint) {
  endpoint = endpoint.substr(0, endpoint.find_first_of("?#"));
  const auto scheme = endpoint.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
  const auto path = endpoint.find('/', scheme + 3);
  if (path == std::string_view::npos)
    return endpoint.size() > scheme + 3 ? std::optional(std::string(endpoint) + "/") : std::nullopt;
  if (path == scheme + 3) return std::nullopt;  // no host
  return std::string(endpoint.substr(0, endpoint.rfind('/') + 1));
}

bool offered_above(std::string_view manifest_version, const SemVer& current) {
  auto offered = parse_semver(manifest_version);
  // An equal version compares as 0 and is not offered, nor is an older one, so a check never
  // proposes a reinstall or a downgrade.
  return offered && compare_semver(*offered, current) > 0;
}

std::expected<void, std::string> install_verified(const fs::path& executable, const minisign::PublicKey& key,
                                                  const minisign::Signature& signature, const ByteSource& source,
                                                  const InstallHooks& hooks) {
  struct stat old {};
  // The executable must already exist, because its mode is the one the new file gets. Failing here
  // leaves nothing to clean up.
  if (::stat(executable.c_str(), &old) != 0)
    return std::unexpected(fmt::format("Cannot install the update: {}: {}", executable.string(), errno_text(errno)));
  const fs::path folder = executable.parent_path();
  const fs::path temp = temporary_beside(executable);

  // The fill's own failures keep their text; a failed flush or rename of the durable replace
  // gets the install prefix.
  std::optional<std::string> fill_error;
  auto fill = [&](const fs::path& path) -> std::expected<void, std::string> {
    // The mask drops the file-type bits and keeps the permissions with setuid, setgid and sticky:
    // 0100755 becomes 0755.
    auto result = fill_verified(path, folder, old.st_mode & 07777, key, signature, source, hooks);
    if (!result) fill_error = result.error();
    return result;
  };
  auto replaced = platform::replace_file_durably(executable, temp, fill);
  if (!replaced) {
    if (fill_error) return std::unexpected(*fill_error);
    return std::unexpected(fmt::format("Cannot install the update: {}", replaced.error().message));
  }
  return {};
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

std::expected<std::optional<UpdateOffer>, std::string> Updater::check() {
  if (config_.endpoint.empty() || config_.pubkey.empty()) return std::nullopt;
  // Only what this check finds may be installed: a failed check leaves nothing behind either.
  {
    // Held only for the reset, so that the network request below does not keep others waiting for
    // the mutex.
    std::lock_guard lock(found_mutex_);
    found_.reset();
  }
  std::string body;
  FetchLimits limits{
      .connect_timeout_s = 10, .total_timeout_s = 30, .cap_without_length = kManifestCap, .policy = config_.policy};
  FetchSink sink{.started = [](std::optional<std::uint64_t> length) -> std::expected<void, std::string> {
                   // Refuses an oversized manifest by its announced length, before its body is
                   // collected; exactly 1048576 bytes still passes. A reply without a length falls
                   // under `cap_without_length`.
                   if (length && *length > kManifestCap)
                     return std::unexpected(fmt::format("the update manifest is larger than {} bytes", kManifestCap));
                   return {};
                 },
                 .chunk = [&body](std::string_view chunk) -> std::expected<void, std::string> {
                   body.append(chunk);
                   return {};
                 }};
  ORLIX_TRY_WITH(http_get(config_.endpoint, limits, sink), "Cannot read the update manifest: {}");
  auto manifest = ORLIX_TRY(read_update_manifest(body, config_.policy));
  std::lock_guard lock(found_mutex_);
  if (!offered_above(manifest.version, config_.current)) {
    // Needed again although the check began with a reset: another check running at the same time
    // may have stored its find since.
    found_.reset();
    return std::nullopt;
  }
  UpdateOffer offer{manifest.version, manifest.notes, manifest.pub_date,
                    package_manager_of(config_.executable, config_.dpkg_info), std::nullopt};
  if (offer.managed_by) offer.page = feed_page(config_.endpoint);
  // Moved only after the offer has copied its texts out of the manifest. It is stored for a
  // managed copy too; `install` makes its own refusal there.
  found_ = std::move(manifest);
  return offer;
}

std::optional<ManagedInstall> Updater::managed() const {
  auto manager = package_manager_of(config_.executable, config_.dpkg_info);
  if (!manager) return std::nullopt;
  // An endpoint that yields no page still reports the manager, just without a page.
  return ManagedInstall{std::move(*manager), feed_page(config_.endpoint)};
}

std::expected<void, std::string> Updater::install(const InstallProgressFn& progress, const InstallHooks& hooks) {
  // exchange sets the flag and returns its former value in one step, so of two simultaneous calls
  // one proceeds. The guard that clears the flag is created after this return, so a refused call
  // does not clear it for the running install.
  if (installing_.exchange(true)) return std::unexpected("An update is already being installed");
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{installing_};

  // Asked again at each install: the package may have been installed since the check.
  if (auto manager = package_manager_of(config_.executable, config_.dpkg_info))
    return std::unexpected(
        fmt::format("Orlix View is installed by {}: update it through your package manager", *manager));
  // A private copy, so a check that resets or replaces `found_` during the download does not
  // affect this install, and the mutex is not held meanwhile.
  std::optional<UpdateManifest> update;
  {
    std::lock_guard lock(found_mutex_);
    update = found_;
  }
  if (!update) return std::unexpected("No update to install: check for updates first");
  auto key = ORLIX_TRY_WITH(minisign::read_public_key(config_.pubkey), "Signature check failed: {}");
  // A package without a usable signature is refused before a byte is downloaded.
  auto signature = ORLIX_TRY_WITH(minisign::read_signature(update->signature), "Signature check failed: {}");

  ProgressNotices notices(progress);
  // Nothing is fetched at this point: `install_verified` calls this once its temporary file is
  // open and passes the sink that hashes and writes. The captures are references to locals, which
  // is sound because that call finishes before they go.
  ByteSource download = [&](const ChunkSink& sink) -> std::expected<void, std::string> {
    FetchLimits limits{.low_speed_bytes_per_s = 1024,
                       .low_speed_time_s = 60,
                       .cap_without_length = kPackageCap,
                       .policy = config_.policy};
    // http_get reports a failed callback as its own failure, so the sink's text is kept aside to
    // tell a local write error from a network one.
    std::optional<std::string> sink_error;
    FetchSink fetch{.started = [&](std::optional<std::uint64_t> length) -> std::expected<void, std::string> {
                      if (length && *length > kPackageCap)
                        return std::unexpected(fmt::format("the update is larger than {} bytes", kPackageCap));
                      // Sent after the size test, so a package refused for its announced length
                      // produces no "Started".
                      notices.started(length);
                      return {};
                    },
                    .chunk = [&](std::string_view chunk) -> std::expected<void, std::string> {
                      // A chunk is counted as progress only once the sink has accepted it.
                      if (auto written = sink(chunk); !written) {
                        sink_error = written.error();
                        return written;
                      }
                      notices.chunk(chunk.size());
                      return {};
                    }};
    auto fetched = http_get(update->url, limits, fetch);
    if (!fetched) {
      // The sink's own failures (a full disk) keep their text.
      if (sink_error) return std::unexpected(*sink_error);
      return std::unexpected(fmt::format("Download failed: {}", fetched.error()));
    }
    // "Finished" marks the end of the download only. The signature check and the rename are still
    // to come and may fail, so the page has to wait for the result of `install`.
    notices.finished();
    return {};
  };
  ORLIX_TRY(install_verified(config_.executable, key, signature, download, hooks));
  // The running process goes on with the old file, which the rename leaves intact for it. `found_`
  // is kept, so another call would download and install the same version again.
  log::out("[Updater] ✅ Installed version {} over {}", update->version, config_.executable.string());
  return {};
}

}  // namespace orlix::doors
