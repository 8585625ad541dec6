#pragma once
// Semantic versions: the program's own version and the versions an update manifest offers.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orlix {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; numbers without leading zeros.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence order: numbers first, then a version without pre-release above one with it, then
// the pre-release identifiers one by one (numeric ones by value and below alphanumeric ones,
// a shorter list below a longer one it begins). Build metadata takes no part. Answers <0, 0, >0.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace orlix
