/*
 * Finds the engine version in a project file by reading its text, cleaning it, parsing it as JSON
 * and looking at two top-level keys in turn.
 */
#include "registry/engine_version.hpp"

#include "registry/project_files.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace orlix::registry {

std::optional<std::string> read_uproject_engine_version(const std::string& uproject_path) {
  auto text = read_text_file(uproject_path);
  if (!text) return std::nullopt;
  std::string_view body = *text;
  // The mark is three bytes long and is not JSON, so it goes before parsing.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const std::string cleaned = clean_json_text(std::string(body));

  auto parsed = strict_json::parse(cleaned, {.max_depth = 128});
  if (!parsed) {
    log::out("[Scanner] ❌ JSON Parse Failed ({}): {}. Cleaned Start: {}", uproject_path, parsed.error(),
             utf8::prefix_chars(cleaned, 200));
    return std::nullopt;
  }
  const Json& root = *parsed;
  if (root.is_object()) {
    // The order is the priority. A value that is not a string is passed over: association 5 with
    // version "5.3" gives "5.3".
    for (const char* key : {"EngineAssociation", "EngineVersion"}) {
      auto it = root.find(key);
      if (it != root.end() && it->is_string()) return it->get<std::string>();
    }
  }
  log::out("[Scanner] ⚠️ No EngineAssociation or EngineVersion found in {}", uproject_path);
  return std::nullopt;
}

}  // namespace orlix::registry
