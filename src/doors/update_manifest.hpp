#pragma once
// The update manifest `latest.json`:
//   {"version": "0.1.2", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of a .minisig file>"}}}
// read strictly: a key given twice in any object, or anything but white space after the
// document, refuses the whole manifest.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orlix::doors {

// This build's platform key in the manifest.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// Which addresses the updater may fetch. Only the test executable allows plain HTTP, and only
// to the loopback address, where its stub server listens.
enum class UrlPolicy { HttpsOnly, HttpsOrLoopbackHttp };

// Whether the policy lets the updater fetch `url`.
bool url_allowed(std::string_view url, UrlPolicy policy);

struct UpdateManifest {
  std::string version;
  std::string notes;                    // empty when the manifest has none
  std::optional<std::string> pub_date;  // as the manifest gives it
  std::string url;                      // this platform's package
  std::string signature;                // base64 of its minisign signature file; may be empty
};

// Reads the manifest. Texts name the fault: not JSON, a repeated key, trailing text, a missing
// or mistyped member, no "linux-x86_64" entry, a URL the policy refuses.
std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view text, UrlPolicy policy);

}  // namespace orlix::doors
