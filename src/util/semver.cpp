/*
 * Parses semantic versions and orders them by precedence. The parser cuts the optional suffixes
 * off the end first, so that only the dotted numbers remain, and returns an error text at the
 * first part that does not fit. The comparison walks the stored pre-release text identifier by
 * identifier.
 */
#include "util/semver.hpp"

#include <fmt/format.h>

#include <charconv>

namespace orlix {

namespace {

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return std::unexpected(fmt::format("empty {} version number", what));
  if (part.size() > 1 && part[0] == '0')
    return std::unexpected(fmt::format("invalid leading zero in {} version number", what));
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (ec != std::errc() || p != part.data() + part.size())
    return std::unexpected(fmt::format("unexpected character in {} version number", what));
  return v;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

int compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  // Digits are compared as text, so their length cannot overflow: 9 is below 10 because it is
  // shorter.
  if (na && nb) {
    // Equal-length digit strings compare as numbers; a longer one (no leading zeros) is larger.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  // Build metadata goes first because it may contain hyphens: 1.0.0+a-b has no pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::unexpected("empty build metadata");
    text = text.substr(0, plus);
  }
  // The first hyphen splits, so 1.0.0-a-b keeps "a-b" as its pre-release.
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::unexpected("empty pre-release identifier");
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  if (d1 == std::string_view::npos)
    return std::unexpected("unexpected end of input while parsing minor version number");
  auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos)
    return std::unexpected("unexpected end of input while parsing patch version number");
  auto major = parse_number(text.substr(0, d1), "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(text.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(text.substr(d2 + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  std::string_view pa = a.pre, pb = b.pre;
  while (true) {
    auto ea = pa.find('.'), eb = pb.find('.');
    int c = compare_identifier(pa.substr(0, ea), pb.substr(0, eb));
    if (c != 0) return c;
    // The identifiers tied and at least one list has ended. For alpha against alpha.1, only the
    // first has no dot left, which gives -1; if both ended, the positions are equal and the answer
    // is 0.
    if (ea == std::string_view::npos || eb == std::string_view::npos)
      return ea == eb ? 0 : (ea == std::string_view::npos ? -1 : 1);
    pa = pa.substr(ea + 1);
    pb = pb.substr(eb + 1);
  }
}

}  // namespace orlix
