#include "doors/update_manifest.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <set>
#include <vector>

#include "util/expected.hpp"
#include "util/json.hpp"

namespace orlix::doors {

namespace {

std::string url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string out = value;
  curl_free(value);
  return out;
}

// nlohmann keeps the last of two equal keys without a word; the parse callback sees every key
// and notes the first one an object repeats.
struct RepeatedKeyCheck {
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> repeated;

  bool operator()(int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second && !repeated)
          repeated = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  }
};

std::expected<std::string, std::string> text_member(const Json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("the update manifest has no \"{}\"{}", key, where));
  if (!it->is_string()) return std::unexpected(fmt::format("the update manifest's \"{}\"{} is not text", key, where));
  return it->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(fmt::format("the update manifest's \"{}\" is not text", key));
  return it->get<std::string>();
}

}  // namespace

bool url_allowed(std::string_view text, UrlPolicy policy) {
  CURLU* url = curl_url();
  if (url == nullptr) return false;
  std::string owned(text);
  bool ok = false;
  if (curl_url_set(url, CURLUPART_URL, owned.c_str(), 0) == CURLUE_OK) {
    const std::string scheme = url_part(url, CURLUPART_SCHEME);
    const std::string host = url_part(url, CURLUPART_HOST);
    ok = scheme == "https" && !host.empty();
    if (!ok && policy == UrlPolicy::HttpsOrLoopbackHttp) ok = scheme == "http" && host == "127.0.0.1";
  }
  curl_url_cleanup(url);
  return ok;
}

std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view text, UrlPolicy policy) {
  RepeatedKeyCheck check;
  // Strict parsing refuses anything but white space after the document.
  Json doc = Json::parse(text, std::ref(check), false);
  if (check.repeated)
    return std::unexpected(fmt::format("the update manifest repeats the key \"{}\"", *check.repeated));
  if (doc.is_discarded()) return std::unexpected("the update manifest is not one JSON document");
  if (!doc.is_object()) return std::unexpected("the update manifest is not a JSON object");

  UpdateManifest m;
  m.version = ORLIX_TRY(text_member(doc, "version", ""));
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
