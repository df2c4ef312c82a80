#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::app::updater {

// A semantic version with its pre-release and build parts, ordered as releases are: numbers,
// then the pre-release (one sorts before its release), then the build metadata as the last
// tie-break, so that "0.4.0+b" is newer than "0.4.0". Pure.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, without the "-"
  std::string build;  // dot-separated identifiers, without the "+"

  std::string text() const;
  bool operator==(const SemVer&) const = default;
};

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);

// Strict major.minor.patch[-pre][+build] after leading "v"s are removed; none otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace korvale::app::updater
