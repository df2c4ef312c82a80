/*
 * Turns version texts into short system labels. The Windows and macOS rules share one strict
 * parser and fall back to a default or to the raw text when it refuses; the label of the running
 * system is taken from uname and skips the parser.
 */
#include "core/platform/os_label.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "core/util/text.hpp"

namespace korvale::platform {
namespace {

constexpr std::uint64_t kFirstWindows11Build = 22000;

// One to three dot-separated decimal numbers, missing ones 0; anything else is not numeric.
std::optional<std::array<std::uint64_t, 3>> numeric_version(std::string_view text) {
  std::array<std::uint64_t, 3> parts{0, 0, 0};
  for (std::size_t i = 0;; ++i) {
    // A fourth part, as in "10.0.22000.1", makes the whole text non-numeric.
    if (i == parts.size()) return std::nullopt;
    const auto dot = text.find('.');
    const auto part = text.substr(0, dot);
    const auto end = part.data() + part.size();
    if (part.empty() || part.front() < '0' || part.front() > '9') return std::nullopt;
    const auto [ptr, ec] = std::from_chars(part.data(), end, parts[i]);
    // Rejects overflow and trailing characters such as "22000b".
    if (ec != std::errc{} || ptr != end) return std::nullopt;
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::string windows_label(std::string_view version) {
  const auto v = numeric_version(version);
  // Text that does not parse also yields "windows 10".
  return v && (*v)[2] >= kFirstWindows11Build ? "windows 11" : "windows 10";
}

std::string macos_label(std::string_view version) {
  const auto v = numeric_version(version);
  if (!v) return fmt::format("macos {}", version);
  // A zero or missing minor number is dropped: "14.0.0" and "14" both give "macos 14".
  if ((*v)[1] == 0) return fmt::format("macos {}", (*v)[0]);
  return fmt::format("macos {}.{}", (*v)[0], (*v)[1]);
}

std::string generic_label(std::string_view system_name, std::string_view version) {
  return util::ascii_lower(fmt::format("{} {}", system_name, version));
}

std::string os_label() {
  utsname u{};
  if (::uname(&u) != 0) return "linux";
  return generic_label(u.sysname, u.release);
}

}  // namespace korvale::platform
