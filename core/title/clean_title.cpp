/*
 * Walks a text line by line and returns the first one with anything left after trimming, cleaned
 * and length-limited.
 */
#include "core/title/clean_title.hpp"

#include "core/util/text.hpp"

namespace korvale::title {

std::optional<std::string> clean_title(std::string_view text) {
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // Without a line feed the rest becomes empty, which ends the loop after this line.
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    if (line.ends_with('\r') && lf != std::string_view::npos) line.remove_suffix(1);
    const auto trimmed = util::trim(line);
    if (trimmed.empty()) continue;
    auto clean = util::sanitize_line(trimmed, kMaxTitleChars);
    if (clean.empty()) return std::nullopt;
    return clean;
  }
  return std::nullopt;
}

}  // namespace korvale::title
