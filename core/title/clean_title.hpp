#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::title {

// Titles longer than this are cut (characters, not bytes).
inline constexpr std::size_t kMaxTitleChars = 256;

// The first non-blank line of a text as a clean one-line title: control characters removed,
// trimmed, at most 256 characters. None when there is no such line or it holds nothing usable
// (later lines are then not looked at). Pure; any thread.
std::optional<std::string> clean_title(std::string_view text);

}  // namespace korvale::title
