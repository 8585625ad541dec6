/*
 * Turns the text of an update manifest into an `UpdateManifest` or a single error text, and judges
 * which URLs may be fetched. Reading goes from the outside in: the whole document is parsed, then
 * the top-level members are looked up, then this platform's entry. The first fault ends the
 * reading, so its text is the one reported. The URL is judged last, which means a manifest that is
 * returned has a URL the given policy accepts.
 */
#include "doors/update_manifest.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include "util/expected.hpp"
#include "util/json.hpp"
#include "util/strict_json.hpp"

namespace orlix::doors {

namespace {

// libcurl allocates the part it hands out, so it is copied and released with curl_free. A part the
// URL lacks comes back as an empty string, which matches no scheme or host in `url_allowed`.
std::string url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string out = value;
  curl_free(value);
  return out;
}

// The manifest nests three objects deep; anything much deeper is refused by the reader
// without recursion, before any member is looked at.
constexpr int kManifestDepth = 16;

// The key the strict reader names in "duplicate key `KEY` at line L column C".
std::optional<std::string> repeated_key(std::string_view error) {
  constexpr std::string_view kLead = "duplicate key `";
  if (!error.starts_with(kLead)) return std::nullopt;
  const auto end = error.rfind("` at line ");
  // The backtick that ends the lead can also begin the match, giving `end` 14; without this test
  // the unsigned length below would wrap.
  if (end == std::string_view::npos || end < kLead.size()) return std::nullopt;
  return std::string(error.substr(kLead.size(), end - kLead.size()));
}

// `where` follows the quoted key directly, so it has to bring its own leading space, or be empty
// for a top-level member. An empty text is accepted here.
std::expected<std::string, std::string> text_member(const Json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("the update manifest has no \"{}\"{}", key, where));
  if (!it->is_string()) return std::unexpected(fmt::format("the update manifest's \"{}\"{} is not text", key, where));
  return it->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  // An explicit null counts as absent; a value of another type still refuses the manifest.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(fmt::format("the update manifest's \"{}\" is not text", key));
  return it->get<std::string>();
}

}  // namespace

bool url_allowed(std::string_view text, UrlPolicy policy) {
  CURLU* url = curl_url();
  if (url == nullptr) return false;
  // curl_url_set needs a terminated string, which a string_view does not promise.
  std::string owned(text);
  bool ok = false;
  // With no flags libcurl does not guess a missing scheme, so "host/file" fails here.
  if (curl_url_set(url, CURLUPART_URL, owned.c_str(), 0) == CURLUE_OK) {
    const std::string scheme = url_part(url, CURLUPART_SCHEME);
    const std::string host = url_part(url, CURLUPART_HOST);
    ok = scheme == "https" && !host.empty();
    // The host is compared as text: "localhost" is refused even under this policy, while the port
    // is not looked at.
    if (!ok && policy == UrlPolicy::HttpsOrLoopbackHttp) ok = scheme == "http" && host == "127.0.0.1";
  }
  curl_url_cleanup(url);
  return ok;
}

std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view text, UrlPolicy policy) {
  // Strict reading refuses a repeated key, deep nesting and anything but white space after the
  // document.
  auto parsed = strict_json::parse(text, {.max_depth = kManifestDepth});
  if (!parsed) {
    if (auto key = repeated_key(parsed.error()))
      return std::unexpected(fmt::format("the update manifest repeats the key \"{}\"", *key));
    return std::unexpected("the update manifest is not one JSON document");
  }
  const Json& doc = *parsed;
  if (!doc.is_object()) return std::unexpected("the update manifest is not a JSON object");

  UpdateManifest m;
  m.version = ORLIX_TRY(text_member(doc, "version", ""));
  // Missing notes become an empty text, whereas a missing `pub_date` stays distinguishable as
  // nullopt.
  m.notes = ORLIX_TRY(optional_text(doc, "notes")).value_or("");
  m.pub_date = ORLIX_TRY(optional_text(doc, "pub_date"));
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return std::unexpected("the update manifest has no \"platforms\" object");
  auto entry = platforms->find(std::string(kUpdatePlatform));
  if (entry == platforms->end() || !entry->is_object())
    return std::unexpected(fmt::format("the update manifest has no \"{}\" platform", kUpdatePlatform));
  const std::string where = fmt::format(" for \"{}\"", kUpdatePlatform);
  m.url = ORLIX_TRY(text_member(*entry, "url", where));
  m.signature = ORLIX_TRY(text_member(*entry, "signature", where));
  if (!url_allowed(m.url, policy)) return std::unexpected(fmt::format("the update URL is not HTTPS: {}", m.url));
  return m;
}

}  // namespace orlix::doors
