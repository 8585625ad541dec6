#pragma once
// The application context: the fixed, build-time description of the application that the
// shell runs with (identity, updater settings, permission set, embedded interface files).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "doors/embedded.hpp"
#include "util/json.hpp"
#include "util/semver.hpp"

namespace orlix::app {

// The name the desktop and the session bus know the program by (its menu entry's).
inline constexpr const char* kAppIdentifier = "com.orlix.view";

using orlix::parse_semver;
using orlix::SemVer;

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode;  // windows / installMode
};

// The addresses the program fetches from and the key updates are signed with. `orlix` takes
// them from the build (`release_endpoints`); only the test executable of the browser tests
// reads them from its environment and may fetch plain HTTP from the loopback address.
struct EndpointSettings {
  std::string update_endpoint;     // the update manifest; empty: updates are never checked
  std::string update_pubkey;       // base64 of the minisign public-key file; empty: likewise
  std::string resources_endpoint;  // the download endpoint: the resource manifest lies on its host
  bool allow_loopback_http = false;
  std::uint16_t plugin_port = 0;  // the editor plug-in's loopback port; 0: its own fixed port
  // Only running editors whose project file lies inside this folder count as open; empty: all.
  // The browser tests' executable sets its home, so that editors other tests start beside it on
  // the same machine stay out of its library.
  std::string open_editors_under{};
};
EndpointSettings release_endpoints();

// The program's version, as the build's project states it ("0.1.1").
const char* program_version();

struct AppContext {
  std::string product_name;
  SemVer version;
  std::string version_text;
  std::string identifier;
  std::string package_name;
  std::string dev_url;
  std::string dist_dir;
  std::vector<std::string> bundle_icons;
  UpdaterSettings updater;
  std::string resources_endpoint;
  bool allow_loopback_http = false;
  bool asset_protocol_enabled = true;
  std::vector<std::string> script_hashes;
  const doors::EmbeddedTable* files = nullptr;
  Json permissions;                        // what window "main" may call, by module
  std::vector<std::uint8_t> default_icon;  // 32 x 32 RGBA, the product's icon (app/window_icon.hpp)
};

// Builds the context; throws when a value does not parse.
AppContext build_app_context(const doors::EmbeddedTable& files,
                             const EndpointSettings& endpoints = release_endpoints());

// Builds it on a thread of its own with an 8 MiB stack and waits for it. A thread that cannot
// be created is fatal ("unable to create thread with 8MiB stack"); a failing build prints one
// line on standard error; both end the process with exit code 101.
AppContext build_app_context_on_thread(const doors::EmbeddedTable& files, const EndpointSettings& endpoints);

// The thread primitive behind it: runs `fn` on a new thread with the given stack size and
// waits; answers false when the thread could not be created.
bool run_on_thread_with_stack(std::size_t stack_bytes, const char* name, void (*fn)(void*), void* arg);

}  // namespace orlix::app
