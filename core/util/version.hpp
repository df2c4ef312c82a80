#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvale::util {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// "v1.2.3-beta+build" -> 1.2.3: trimmed, leading lowercase "v"s dropped, cut at the first "-" or
// "+"; missing minor/patch are 0; parts after the third are ignored. Pure.
std::optional<Version> parse_version(std::string_view text);

// True when a is strictly newer than b; false when either is not a version.
bool version_newer(std::string_view a, std::string_view b);

}  // namespace korvale::util
