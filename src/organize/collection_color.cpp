#include "organize/collection_color.hpp"

#include <regex>

#include <fmt/format.h>

namespace orlix::organize {

namespace {
// Longer than any colour of these forms; a longer text is refused before the patterns run.
constexpr std::size_t kLongestColor = 64;

bool plain_color(const std::string& text) {
  static const std::regex hex("#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})");
#define ORLIX_NUMBER "[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:%|deg)?"
  static const std::regex function(
      "(?:rgb|hsl)a?\\(\\s*" ORLIX_NUMBER
      "(?:(?:\\s*,\\s*" ORLIX_NUMBER "){2}(?:\\s*[,/]\\s*" ORLIX_NUMBER ")?"
      "|(?:\\s+" ORLIX_NUMBER "){2}(?:\\s*/\\s*" ORLIX_NUMBER ")?)\\s*\\)",
      std::regex::icase);
#undef ORLIX_NUMBER
  return std::regex_match(text, hex) || std::regex_match(text, function);
}
}  // namespace

std::expected<void, std::string> check_collection_color(const std::optional<std::string>& color) {
  if (!color || (color->size() <= kLongestColor && plain_color(*color))) return {};
  if (color->size() > kLongestColor) return std::unexpected(std::string("Invalid colour: use #RRGGBB, rgb() or hsl()"));
  return std::unexpected(fmt::format("Invalid colour '{}': use #RRGGBB, rgb() or hsl()", *color));
}

}  // namespace orlix::organize
