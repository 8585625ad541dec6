#include "organize/collection_color.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "util/ascii.hpp"

namespace orlix::organize {

namespace {
// Longer than any colour of these forms; a longer text is refused before it is read.
constexpr std::size_t kLongestColor = 64;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool hex_color(std::string_view text) {
  if (text.empty() || text[0] != '#') return false;
  const std::string_view digits = text.substr(1);
  if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8) return false;
  for (char c : digits)
    if (!ascii::is_hex_digit(c)) return false;
  return true;
}

enum class Unit { None, Percent, Degree };

struct Value {
  double number = 0;
  Unit unit = Unit::None;
};

// One number as CSS writes it, [+-] digits [. digits] or [+-] . digits, and its unit. The
// digits are few (the whole text is short), so the value is exact enough for range tests.
bool read_value(std::string_view& rest, Value& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative = rest[i++] == '-';
  double value = 0;
  bool digits = false;
  while (i < rest.size() && ascii::is_digit(rest[i])) {
    value = value * 10 + (rest[i++] - '0');
    digits = true;
  }
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    double scale = 0.1;
    bool fraction = false;
    while (i < rest.size() && ascii::is_digit(rest[i])) {
      value += (rest[i++] - '0') * scale;
      scale /= 10;
      fraction = true;
    }
    if (!fraction) return false;
    digits = true;
  }
  if (!digits) return false;
  out.number = negative ? -value : value;
  out.unit = Unit::None;
  if (i < rest.size() && rest[i] == '%') {
    out.unit = Unit::Percent;
    ++i;
  } else if (ascii::iequals(rest.substr(i, 3), "deg")) {
    out.unit = Unit::Degree;
    i += 3;
  }
  // A number runs into no further letter or digit: "1px" or "1e3" is no number of these forms.
  if (i < rest.size() && (is_letter(rest[i]) || ascii::is_digit(rest[i]) || rest[i] == '.')) return false;
  rest.remove_prefix(i);
  return true;
}

// Spaces between the parts; other white space (tabs, line breaks) is none of the page's.
bool skip_spaces(std::string_view& rest) {
  std::size_t n = 0;
  while (n < rest.size() && rest[n] == ' ') ++n;
  rest.remove_prefix(n);
  return n > 0;
}

bool within(const Value& v, double low, double high) { return v.number >= low && v.number <= high; }

// A colour channel of rgb(): 0 to 255, or 0% to 100%.
bool rgb_channel(const Value& v) {
  return (v.unit == Unit::None && within(v, 0, 255)) || (v.unit == Unit::Percent && within(v, 0, 100));
}
// An alpha: 0 to 1, or 0% to 100%.
bool alpha(const Value& v) {
  return (v.unit == Unit::None && within(v, 0, 1)) || (v.unit == Unit::Percent && within(v, 0, 100));
}
// A hue: a plain number or degrees, one turn either way.
bool hue(const Value& v) { return (v.unit == Unit::None || v.unit == Unit::Degree) && within(v, -360, 360); }
// Saturation and lightness: 0% to 100%, or as a plain number where the space form allows it.
bool share(const Value& v, bool plain_allowed) {
  return (v.unit == Unit::Percent || (plain_allowed && v.unit == Unit::None)) && within(v, 0, 100);
}

// rgb(), rgba(), hsl() and hsla() as CSS colours level 4 reads them: the comma form
// `rgb(1, 2, 3)` / `rgb(1, 2, 3, 0.5)` with its three channels all numbers or all percentages,
// and hsl's saturation and lightness percentages; or the space form `rgb(1 2 3 / 50%)`. The `a`
// names are the same functions.
bool function_color(std::string_view text) {
  bool is_hsl = false;
  std::string_view rest;
  for (std::string_view name : {"rgba(", "rgb(", "hsla(", "hsl("}) {
    if (ascii::iequals(text.substr(0, name.size()), name)) {
      is_hsl = name[0] == 'h';
      rest = text.substr(name.size());
      break;
    }
  }
  if (rest.empty() || rest.back() != ')') return false;
  rest.remove_suffix(1);

  std::vector<Value> values;
  std::vector<char> separators;  // before each value after the first: ',', '/' or ' '
  skip_spaces(rest);
  while (true) {
    Value v;
    if (values.size() == 4 || !read_value(rest, v)) return false;
    values.push_back(v);
    const bool spaced = skip_spaces(rest);
    if (rest.empty()) break;
    char separator = ' ';
    if (rest[0] == ',' || rest[0] == '/') {
      separator = rest[0];
      rest.remove_prefix(1);
      skip_spaces(rest);
    } else if (!spaced) {
      return false;
    }
    separators.push_back(separator);
  }
  if (values.size() < 3) return false;

  const bool commas = separators[0] == ',';
  for (std::size_t i = 0; i < separators.size(); ++i) {
    const bool before_alpha = i == 2;
    const char wanted = commas ? ',' : (before_alpha ? '/' : ' ');
    if (separators[i] != wanted) return false;
  }
  if (values.size() == 4 && !alpha(values[3])) return false;
  if (is_hsl) return hue(values[0]) && share(values[1], !commas) && share(values[2], !commas);
  if (!rgb_channel(values[0]) || !rgb_channel(values[1]) || !rgb_channel(values[2])) return false;
  // The comma form keeps its three channels of one kind.
  return !commas || (values[0].unit == values[1].unit && values[1].unit == values[2].unit);
}

// The text as the refusal shows it: control characters (C0, DEL and C1) and the backslash
// written as escapes, so that a line break or a tab in the value is seen, not obeyed.
std::string marked(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02X}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
}  // namespace

std::expected<void, std::string> check_collection_color(const std::optional<std::string>& color) {
  if (!color || (color->size() <= kLongestColor && (hex_color(*color) || function_color(*color)))) return {};
  if (color->size() > kLongestColor) return std::unexpected(std::string("Invalid colour: use #RRGGBB, rgb() or hsl()"));
  return std::unexpected(fmt::format("Invalid colour '{}': use #RRGGBB, rgb() or hsl()", marked(*color)));
}

}  // namespace orlix::organize
