/*
 * Answers small questions about a project's files: their text, whether exported data exists, which
 * picture to show, and whether a stored folder text is well formed. The functions share no state
 * and do not call one another; the text cleaner and the component splitter work on strings alone,
 * while the others look at the disk. A failure comes back as an empty optional or false, without a
 * reason.
 */
#include "registry/project_files.hpp"
#include "registry/project_folder.hpp"

#include <array>
#include <filesystem>

#include "paths/path_utils.hpp"
#include "platform/file_ops.hpp"
#include "util/utf8.hpp"

namespace orlix::registry {
namespace {
namespace fs = std::filesystem;
}  // namespace

std::optional<std::string> read_text_file(const std::string& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::string clean_json_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test,
    // which would drop all non-ASCII text; the cast prevents that.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7F) {
      continue;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;  // U+0080 to U+009F, the C1 control characters
    } else {
      out += text[i];
    }
  }
  return out;
}

bool link_data_has_content(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    if (name != "orlix_id.json" && !name.ends_with(".tmp")) return true;
  }
  return false;
}

std::optional<std::string> find_project_preview(const std::string& uproject_path) {
  const fs::path path(uproject_path);
  if (!path.has_filename() || !path.has_stem()) return std::nullopt;
  const std::string stem = path.stem().string();
  if (!utf8::is_valid(stem)) return std::nullopt;
  const fs::path folder = path.parent_path();
  const fs::path saved = folder / "Saved";
  const std::array<fs::path, 6> candidates = {
      folder / (stem + ".png"),     folder / (stem + ".jpg"),     folder / (stem + ".jpeg"),
      saved / "AutoScreenshot.png", saved / "AutoScreenshot.jpg", saved / "AutoScreenshot.jpeg",
  };
  for (const auto& candidate : candidates)
    if (platform::metadata_readable(candidate)) return paths::normalize_path_for_storage(candidate.string());
  return std::nullopt;
}

std::optional<std::vector<std::string>> link_data_components(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.front() == '\\') return std::nullopt;
  if (rel.size() >= 2 && rel[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  std::string part;
  // Runs one step past the last character, so the end of the text closes the final component just
  // as a separator does.
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || rel[i] == '/' || rel[i] == '\\') {
      if (part == "." || part == "..") return std::nullopt;
      // Doubled and trailing separators leave an empty part, which is dropped:
      // "OrlixLinkData//Props/" gives "OrlixLinkData" and "Props".
      if (!part.empty()) parts.push_back(std::move(part));
      // A moved-from string has an unspecified value; clearing it gives the next component a known
      // empty start.
      part.clear();
    } else if (rel[i] == '\0') {
      return std::nullopt;
    } else {
      part += rel[i];
    }
  }
  if (parts.size() < 2 || parts.front() != kLinkDataFolderName) return std::nullopt;
  return parts;
}

}  // namespace orlix::registry
