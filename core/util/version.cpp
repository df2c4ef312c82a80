/*
 * Turns version text into three numbers and compares two such texts by them; one unreadable part
 * among the first three rejects the whole text.
 */
#include "core/util/version.hpp"

#include <charconv>

#include "core/util/text.hpp"

namespace korvale::util {
namespace {

std::optional<std::uint64_t> parse_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Digits alone can still overflow 64 bits, which from_chars reports through ec.
  if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = trim(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  text = text.substr(0, text.find_first_of("-+"));

  std::uint64_t numbers[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    const auto n = parse_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    numbers[i] = *n;
    if (dot == std::string_view::npos) break;
    // For "1." this leaves empty text, so the next pass fails; after a third part the loop ends
    // and the rest goes unread.
    text.remove_prefix(dot + 1);
  }
  return Version{numbers[0], numbers[1], numbers[2]};
}

bool version_newer(std::string_view a, std::string_view b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  return va && vb && *va > *vb;
}

}  // namespace korvale::util
