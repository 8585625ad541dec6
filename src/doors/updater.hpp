#pragma once
// The self-updater. A check reads the update manifest from the build's endpoint and keeps the
// update it offers; an install downloads exactly that update, never an address the page
// names, verifies its minisign signature with the build's public key while it streams, and
// only then puts it in place of the program's executable. An update is a program the user
// will run: nothing is installed unless its signature matches.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "doors/minisign.hpp"
#include "doors/update_manifest.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/semver.hpp"

namespace orlix::doors {

inline constexpr const char* kDpkgInfo = "/var/lib/dpkg/info";
inline constexpr const char* kPackageMarker = "package-managed";

struct UpdaterConfig {
  std::string endpoint;              // the manifest's address; empty: a check sends nothing
  std::string pubkey;                // base64 of the minisign public-key file; empty: likewise
  SemVer current;                    // this program's version
  std::filesystem::path executable;  // the file an update replaces
  UrlPolicy policy = UrlPolicy::HttpsOnly;
  std::filesystem::path dpkg_info = kDpkgInfo;  // dpkg's lists of the files each package owns
};

// Whether a package manager owns the install of `executable`, and which: the marker file
// `package-managed` beside it (its first line names the manager; "a package manager" when
// that line is empty or unreadable), else dpkg's own list of the `orlix` package naming the
// executable ("dpkg"). Decided from the install alone, never from who runs the program or
// whether its folder can be written: a managed copy is updated by its package manager only.
std::optional<std::string> package_manager_of(const std::filesystem::path& executable,
                                              const std::filesystem::path& dpkg_info = kDpkgInfo);

// The manifest: 10 s to connect, 30 s in all. The package: aborted below 1 KiB/s for 60 s.
// Both: at most 10 redirects, nothing past the announced length. Without a length the package
// stops at 512 MiB and the manifest at 1 MiB (it is a few lines of JSON).
inline constexpr std::uint64_t kManifestCap = 1ull << 20;
inline constexpr std::uint64_t kPackageCap = 512ull << 20;

// What a check found, as the page receives it. `managedBy` names the package manager that
// owns this install: the page then offers no install, only the page where the newer package is
// published (`page`, the feed's; see `feed_page`), since a package installed from a file has no
// source that the package manager could update it from.
struct UpdateOffer {
  std::string version;
  std::string notes;
  std::optional<std::string> date;
  std::optional<std::string> managed_by;
  std::optional<std::string> page;
};
inline auto describe(std::type_identity<UpdateOffer>) {
  return record<UpdateOffer>("UpdateOffer", field("version", &UpdateOffer::version),
                             field("notes", &UpdateOffer::notes), field("date", &UpdateOffer::date),
                             field("managedBy", &UpdateOffer::managed_by), field("page", &UpdateOffer::page));
}

// A package manager's copy, as the page asks before any check: who installs it and the feed's
// page. Such a copy checks only once the user has agreed to it, since a packaged program
// contacts no host of its own unasked.
struct ManagedInstall {
  std::string managed_by;
  std::optional<std::string> page;
};
inline auto describe(std::type_identity<ManagedInstall>) {
  return record<ManagedInstall>("ManagedInstall", field("managedBy", &ManagedInstall::managed_by),
                                field("page", &ManagedInstall::page));
}

// The page of the update feed: the manifest's address without its query and its last path
// segment ("https://download.orlix.app/" for "https://download.orlix.app/latest.json"); none
// for an empty or unreadable address.
std::optional<std::string> feed_page(std::string_view endpoint);

// Whether a manifest's version is offered to a program at `current`: only a parsable version
// above it in semantic-version order.
bool offered_above(std::string_view manifest_version, const SemVer& current);

// Where an install stands, for the page: {"event": "Started", "data": {"contentLength": n or
// null}}, {"event": "Progress", "data": {"chunkLength": n}}, {"event": "Finished"}.
using InstallProgressFn = std::function<void(const Json&)>;

// Faults injected by tests.
struct InstallHooks {
  // Runs once the verified file is whole beside the executable, just before the rename.
  std::function<std::expected<void, std::string>()> before_rename = {};
};

using ChunkSink = std::function<std::expected<void, std::string>(std::string_view chunk)>;
// Produces the package's bytes into the sink, in order.
using ByteSource = std::function<std::expected<void, std::string>(const ChunkSink& sink)>;

// Streams the package into a temporary file beside `executable`, hashing it on the way, checks
// the signature, gives the file the executable's mode and renames it over the executable
// (flushed first, the folder after). On any failure the temporary file is removed and the
// executable is as it was. Nothing beside the executable (its `resources/`) is touched.
// Texts: "Cannot write to {folder} ({cause}): update Orlix View through your package manager",
// "Signature check failed: {cause}", "Cannot install the update: {cause}", or the source's own.
std::expected<void, std::string> install_verified(const std::filesystem::path& executable,
                                                  const minisign::PublicKey& key, const minisign::Signature& signature,
                                                  const ByteSource& source, const InstallHooks& hooks = {});

class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  // Reads the manifest and keeps the update it offers; the update of an earlier check is
  // forgotten first, whatever this one finds. Answers null without sending anything when the
  // endpoint or the key is empty; null when the manifest's version is not above this
  // program's or does not parse.
  std::expected<std::optional<UpdateOffer>, std::string> check();

  // Downloads and installs the update the last check kept, reporting progress; one install at
  // a time. A copy that a package manager owns downloads and replaces nothing, whoever runs it.
  // Texts: "Orlix View is installed by {manager}: update it through your package manager",
  // "No update to install: check for updates first", "An update is already being installed",
  // "Download failed: {cause}", and those of `install_verified`.
  std::expected<void, std::string> install(const InstallProgressFn& progress, const InstallHooks& hooks = {});

  // Whether a package manager owns this install, asked anew each time; sends nothing.
  std::optional<ManagedInstall> managed() const;

  const UpdaterConfig& config() const { return config_; }

 private:
  UpdaterConfig config_;
  // Guards found_.
  std::mutex found_mutex_;
  std::optional<UpdateManifest> found_;
  std::atomic<bool> installing_{false};
};

}  // namespace orlix::doors
