/*
 * Gathers hints about where Unreal projects live from files that the Epic launcher and the editor
 * leave on disk. The find functions list candidate files, and the matching read functions turn one
 * file into hint strings, still in the form the file had them; manifests are instead resolved to
 * folders that exist on the host. The launcher cache makes a round trip: load gives the paths of
 * an earlier run, and save takes those together with the fresh ones and writes only if they
 * differ. The file system is queried through error codes, so a missing or unreadable folder
 * shortens a list instead of throwing.
 */
#include "unreal/hint_sources.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "platform/file_ops.hpp"
#include "platform/known_folders.hpp"
#include "platform/machine_roots.hpp"
#include "registry/project_files.hpp"
#include "unreal/wine_paths.hpp"
#include "util/ascii.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace orlix::unreal {

namespace fs = std::filesystem;

namespace {

// Both keys include the '=', so a longer key that merely begins with the same words does not
// match. The comparison is case-sensitive.
constexpr std::string_view kCreatedProjectPaths = "CreatedProjectPaths=";
constexpr std::string_view kRecentlyOpened = "RecentlyOpenedProjectFiles=";

// These are the code points of Unicode's White_Space property. Zero width space (U+200B) and the
// byte order mark (U+FEFF) are not among them and stay in the text.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `i` of valid UTF-8 text, and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  // The lead byte gives the length and the top bits. For E3 80 80 the length is 3 and the first
  // bits are 3; two continuation bytes shift in zeros, giving U+3000, which is_unicode_space
  // accepts.
  const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  // The size check keeps a sequence cut off at the end from being read past it. The returned
  // length can then exceed what is left, so trim clamps it.
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, len};
}

// Works on whole code points at both ends and returns a view into the same text, so the text must
// outlive the result.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    auto [cp, len] = decode_at(s, 0);
    if (!is_unicode_space(cp)) break;
    s.remove_prefix(std::min(len, s.size()));
  }
  while (!s.empty()) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte; testing the last byte alone
    // would never recognise a multi-byte space.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [cp, len] = decode_at(s, start);
    if (!is_unicode_space(cp)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// Lines split at line feeds, a carriage return before the feed dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // `<=` allows a last turn with start at the very end, where substr is still valid and gives an
  // empty view.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Only a carriage return directly before a feed goes: "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (end == std::string_view::npos) {
      // Text after the last feed counts as a line only when it is not empty: "a\n" is one line,
      // while "a\n\n" gives "a" and an empty one.
      if (!line.empty()) out.push_back(line);
      break;
    }
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// Follows links, as is_file does below; a missing path or a failed query answers false instead of
// throwing.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The extension of the last path component (text after its last dot, a leading dot alone
// not counting), compared without regard to ASCII case.
bool has_extension(std::string_view path, std::string_view ext) {
  // Both separators count because the values may be Windows paths. In `C:\My.Games\Foo` the name
  // is `Foo`, so the folder's dot gives no extension.
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return ascii::iequals(name.substr(dot + 1), ext);
}

std::vector<fs::path> launcher_config_folders(const platform::MachineRoots& r) {
  // The two application data folders belong to a user; without one only the machine-wide folder is
  // left to look in.
  if (r.user.empty()) return {r.program_data() / "Epic" / "EpicGamesLauncher" / "Saved" / "Config"};
  return {r.local_app_data() / "EpicGamesLauncher" / "Saved" / "Config",
          r.roaming_app_data() / "Epic" / "EpicGamesLauncher" / "Saved" / "Config",
          r.program_data() / "Epic" / "EpicGamesLauncher" / "Saved" / "Config"};
}

std::string json_string(std::string_view s) {
  // With the `replace` handler bytes that are not UTF-8 become U+FFFD; the default handler would
  // throw on them.
  return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string quoted_path(std::string_view text) {
  const std::string valid = utf8::lossy_per_invalid_part(text);
  std::string out = "\"";
  for (char c : valid) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        else
          out += c;
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> find_ini_value(std::string_view line, const std::vector<std::string_view>& keys) {
  // The order of the keys decides, not their place in the line. Only the first occurrence of a key
  // is tried; when its closing quote is missing the search moves on to the next key.
  for (std::string_view key : keys) {
    const std::string needle = std::string(key) + "=\"";
    // A plain substring search: the key "Path" is also found inside `ProjectPath="`.
    const std::size_t at = line.find(needle);
    if (at == std::string_view::npos) continue;
    const std::size_t start = at + needle.size();
    const std::size_t close = line.find('"', start);
    if (close == std::string_view::npos) continue;
    return std::string(line.substr(start, close - start));
  }
  return std::nullopt;
}

std::vector<fs::path> find_editor_settings_files(const platform::MachineRoots& roots) {
  struct Base {
    fs::path folder;
    std::vector<fs::path> settings;  // below the base or one of its sub-folders
  };
  std::vector<Base> bases;
  // The Linux editor keeps LinuxEditor (older engines: Linux); the Windows one, under Wine, its own.
  bases.push_back({roots.native_unreal_config(),
                   {fs::path("Saved") / "Config" / "LinuxEditor" / "EditorSettings.ini",
                    fs::path("Saved") / "Config" / "Linux" / "EditorSettings.ini"}});
  if (!roots.user.empty())
    bases.push_back({roots.local_app_data() / "UnrealEngine",
                     {fs::path("Saved") / "Config" / "WindowsEditor" / "EditorSettings.ini"}});
  std::vector<fs::path> out;
  for (const Base& base : bases) {
    if (!is_dir(base.folder)) continue;
    auto add_below = [&](const fs::path& folder) {
      for (const fs::path& rel : base.settings)
        if (is_file(folder / rel)) out.push_back(folder / rel);
    };
    // The base is tried as if it were an engine folder itself, then its direct sub-folders, one
    // level down and no deeper.
    add_below(base.folder);
    std::error_code ec;
    for (fs::directory_iterator it(base.folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      // Linked sub-folders are passed over, whereas the base itself may be a link, since is_dir
      // follows it.
      if (it->is_directory(sec) && !it->is_symlink(sec)) add_below(it->path());
    }
  }
  return out;
}

std::optional<std::vector<std::string>> read_editor_settings_hints(const fs::path& file) {
  auto text = registry::read_text_file(file.string());
  if (!text) return std::nullopt;
  std::vector<std::string> hints;
  for (std::string_view raw : lines_of(*text)) {
    const std::string_view line = trim(raw);
    if (line.starts_with(kCreatedProjectPaths)) {
      // The value comes in two forms: `CreatedProjectPaths=(Path="D:/Games")` and the bare
      // `CreatedProjectPaths=D:/Games` both give D:/Games. A bare value that is empty after
      // trimming is dropped.
      if (auto value = find_ini_value(line, {"Path"})) {
        hints.push_back(*value);
      } else {
        const std::string_view rest = trim(line.substr(kCreatedProjectPaths.size()));
        if (!rest.empty()) hints.emplace_back(rest);
      }
    } else if (line.starts_with(kRecentlyOpened)) {
      // ProjectName is asked first, and a closed value there settles the line: if it does not end
      // in .uproject, ProjectPath is not tried and the line gives no hint.
      auto value = find_ini_value(line, {"ProjectName", "ProjectPath"});
      if (value && has_extension(*value, "uproject")) hints.push_back(*value);
    }
  }
  // A file without hints answers like an unreadable one, so a returned list is never empty.
  if (hints.empty()) return std::nullopt;
  return hints;
}

std::vector<fs::path> find_launcher_ini_files(const platform::MachineRoots& roots) {
  // The two passes below can meet the same file; the set keeps one copy and puts the result in
  // path order.
  std::set<fs::path> found;
  for (const fs::path& config : launcher_config_folders(roots)) {
    if (!is_dir(config)) continue;
    std::error_code ec;
    for (fs::directory_iterator it(config, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      // This pass follows links and takes .ini entries lying directly in the folder, plus an
      // exactly spelled GameUserSettings.ini one level down.
      if (it->is_directory(sec)) {
        if (is_file(it->path() / "GameUserSettings.ini")) found.insert(it->path() / "GameUserSettings.ini");
      } else if (has_extension(it->path().filename().string(), "ini")) {
        found.insert(it->path());
      }
    }
    // Two levels below the folder, links not followed.
    auto take_settings = [&](const fs::directory_entry& e) {
      std::error_code sec;
      if (e.is_regular_file(sec) && !e.is_symlink(sec) &&
          ascii::iequals(e.path().filename().string(), "GameUserSettings.ini"))
        found.insert(e.path());
    };
    // The second pass adds what the first misses: a settings file one level down whose name is in
    // other letter case, such as gameusersettings.INI.
    for (fs::directory_iterator it(config, ec), end; !ec && it != end; it.increment(ec)) {
      take_settings(*it);
      std::error_code sec;
      if (!it->is_directory(sec) || it->is_symlink(sec)) continue;
      std::error_code sub;
      for (fs::directory_iterator jt(it->path(), sub), jend; !sub && jt != jend; jt.increment(sub)) take_settings(*jt);
    }
  }
  std::vector<fs::path> out;
  for (const fs::path& p : found) {
    log::out("[UE Debug] 📂 Found Launcher INI: {}", quoted_path(p.string()));
    out.push_back(p);
  }
  return out;
}

std::optional<std::vector<std::string>> read_launcher_ini_hints(const fs::path& file) {
  auto text = registry::read_text_file(file.string());
  if (!text) return std::nullopt;
  std::vector<std::string> hints;
  bool in_launcher = false;
  for (std::string_view raw : lines_of(*text)) {
    const std::string_view line = trim(raw);
    if (line.empty()) continue;
    if (line.starts_with('[') && line.ends_with(']')) {
      // A section header switches collecting on or off until the next one. `[Launcher]` and names
      // like `[X_Launcher]` switch it on; keys before the first header are ignored.
      in_launcher = line == "[Launcher]" || line.ends_with("_Launcher]");
      continue;
    }
    // The text after '=' is taken as it stands, quotes included, and an empty value still counts
    // as a hint.
    if (in_launcher && line.starts_with(kCreatedProjectPaths))
      hints.emplace_back(line.substr(kCreatedProjectPaths.size()));
  }
  if (hints.empty()) {
    log::out("[UE Debug] ⚠️ No projects found in {}", quoted_path(file.string()));
    return std::nullopt;
  }
  log::out("[UE Debug] ✅ Found {} projects in {}", hints.size(), quoted_path(file.string()));
  return hints;
}

std::optional<fs::path> launcher_cache_path() {
  auto base = platform::local_app_data_dir();
  if (!base) return std::nullopt;
  return *base / "Orlix" / "orlix-launcher-cache.json";
}

std::expected<LauncherIniCache, std::string> parse_launcher_ini_cache(std::string_view text) {
  if (!utf8::is_valid(text)) return std::unexpected(std::string("not UTF-8"));
  // Read errors are kept in the cursor: the helpers return false after a failure, the loops stop,
  // and the check at the end hands out cur.error().
  strict_json::Cursor cur(text, 128);
  LauncherIniCache cache;
  auto read_version = [&]() -> bool {
    strict_json::Number n;
    if (cur.peek() != strict_json::Kind::Number || !cur.read_number(n)) return cur.fail("version: expected a number");
    // The upper bound is inclusive: 4294967295 is accepted and 4294967296 refused, so the cast
    // below cannot cut bits off.
    if (!n.fits_uint64 || n.uint64 > UINT32_MAX) return cur.fail("version: out of range");
    cache.version = static_cast<std::uint32_t>(n.uint64);
    return true;
  };
  auto read_paths = [&]() -> bool {
    if (cur.peek() != strict_json::Kind::Array || !cur.begin_array()) return cur.fail("paths: expected an array");
    while (cur.next_element()) {
      if (cur.peek() != strict_json::Kind::String) return cur.fail("paths: expected a string");
      auto s = cur.read_string();
      if (!s) return false;
      cache.paths.emplace_back(*s);
    }
    return cur.ok();
  };
  const auto kind = cur.peek();
  if (kind == strict_json::Kind::Object && cur.begin_object()) {
    bool has_version = false;
    bool has_paths = false;
    while (auto key = cur.next_key()) {
      if (*key == "version") {
        if (has_version) return std::unexpected(std::string("duplicate field `version`"));
        has_version = true;
        if (!read_version()) break;
      } else if (*key == "paths") {
        if (has_paths) return std::unexpected(std::string("duplicate field `paths`"));
        has_paths = true;
        if (!read_paths()) break;
      } else if (!cur.skip_value(strict_json::DuplicateKeys::KeepLast)) {
        break;
      }
    }
    // Reported only while the cursor is still good; otherwise a syntax error would be hidden
    // behind a missing field that was simply not reached.
    if (cur.ok() && !has_version) return std::unexpected(std::string("missing field `version`"));
    if (cur.ok() && !has_paths) return std::unexpected(std::string("missing field `paths`"));
  } else if (kind == strict_json::Kind::Array && cur.begin_array()) {
    // The sequence form: exactly [version, paths].
    if (!cur.next_element() || !read_version()) return std::unexpected(cur.ok() ? "expected 2 elements" : cur.error());
    if (!cur.next_element() || !read_paths()) return std::unexpected(cur.ok() ? "expected 2 elements" : cur.error());
    if (cur.next_element()) return std::unexpected(std::string("expected 2 elements"));
  } else {
    cur.fail("expected an object");
  }
  if (!cur.ok() || !cur.finish()) return std::unexpected(cur.error());
  return cache;
}

// The layout is written by hand with two-space steps, no comma after the last path and no newline
// at the end. The strings alone go through the JSON library, for their escaping.
std::string write_launcher_ini_cache(const LauncherIniCache& cache) {
  std::string out = fmt::format("{{\n  \"version\": {},\n  \"paths\": ", cache.version);
  if (cache.paths.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < cache.paths.size(); ++i)
      out += "    " + json_string(cache.paths[i]) + (i + 1 < cache.paths.size() ? ",\n" : "\n");
    out += "  ]";
  }
  out += "\n}";
  return out;
}

// No folder, no file and unparsable text each give an empty list. The version is parsed but not
// compared with anything here.
std::vector<fs::path> load_launcher_cache() {
  auto path = launcher_cache_path();
  if (!path) return {};
  auto text = registry::read_text_file(path->string());
  if (!text) return {};
  auto cache = parse_launcher_ini_cache(*text);
  if (!cache) return {};
  std::vector<fs::path> out;
  for (const auto& p : cache->paths) out.emplace_back(p);
  return out;
}

std::string cache_path_text(const fs::path& path) {
  std::error_code ec;
  // canonical resolves links and needs the file to exist; when it fails, the path is kept as
  // given, so an entry whose file is gone can still be compared.
  const fs::path real = fs::canonical(path, ec);
  return utf8::lossy_per_invalid_part((ec ? path : real).string());
}

void save_launcher_cache(const std::vector<fs::path>& cached, const std::vector<fs::path>& found) {
  // Sorted, unique, canonical texts make the comparison blind to order, duplicates and different
  // links to one file.
  auto prepare = [](const std::vector<fs::path>& list) {
    std::vector<std::string> texts;
    for (const auto& p : list) texts.push_back(cache_path_text(p));
    std::ranges::sort(texts);
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
  };
  const std::vector<std::string> old_texts = prepare(cached);
  std::vector<std::string> new_texts = prepare(found);
  if (old_texts == new_texts) return;
  auto path = launcher_cache_path();
  if (!path) return;
  // Failures from here on are not reported: the cache is only a help for later runs, and the
  // caller's list is unaffected.
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  const std::string body = write_launcher_ini_cache(LauncherIniCache{1, std::move(new_texts)});
  fs::path temp = *path;
  temp += ".tmp";
  (void)platform::replace_file_durably(*path, temp, body,
                                       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::others_read);
}

std::vector<fs::path> read_manifest_install_dirs(const platform::MachineRoots& roots) {
  std::vector<fs::path> folders = {roots.program_data() / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests"};
  if (!roots.user.empty()) folders.push_back(roots.local_app_data() / "EpicGamesLauncher" / "Data" / "Manifests");
  std::set<fs::path> found;
  for (const fs::path& folder : folders) {
    if (!is_dir(folder)) continue;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      // The name and extension are not checked; a file that is no JSON object is dropped after
      // parsing.
      if (!is_file(it->path())) continue;
      auto text = registry::read_text_file(it->path().string());
      if (!text) continue;
      std::string_view body = *text;
      // A UTF-8 byte order mark is not part of JSON and would make the strict parser refuse the
      // text.
      if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
      const std::string cleaned = registry::clean_json_text(std::string(body));
      auto value = strict_json::parse(cleaned, {.max_depth = 128, .duplicates = strict_json::DuplicateKeys::KeepLast});
      if (!value || !value->is_object()) continue;
      for (const char* key : {"InstallLocation", "InstallDirectory"}) {
        auto member = value->find(key);
        if (member == value->end() || !member->is_string()) continue;
        auto host = host_path_of(roots.wine_prefix, member->get_ref<const std::string&>());
        // The loop stops at the first key that leads to an existing folder, so InstallDirectory
        // also gets its turn when InstallLocation is present but its folder is gone.
        if (host && is_dir(*host)) {
          found.insert(*host);
          break;
        }
      }
    }
  }
  return {found.begin(), found.end()};
}

DefaultRoots find_default_roots(const platform::MachineRoots& roots) {
  DefaultRoots out;
  auto documents = roots.unreal_projects();
  if (!documents) return out;
  // Resolving and existing are separate: when the Documents path is known but no such folder
  // exists, `documents` stays empty and OneDrive is still looked at.
  if (is_dir(*documents)) out.documents = *documents;
  if (!roots.home.empty() && is_dir(roots.onedrive_projects())) out.onedrive = roots.onedrive_projects();
  return out;
}

}  // namespace orlix::unreal
