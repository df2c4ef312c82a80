/*
 * Falls through the sources in order and returns at the first that yields text, tagged with its
 * origin.
 */
#include "core/title/resolve.hpp"

#include <utility>

#include "core/title/clean_title.hpp"

namespace korvale::title {

ResolvedTitle resolve(const std::optional<std::string>& manual,
                      const std::optional<std::string>& file_title,
                      const std::optional<std::string>& programme, bool fallback) {
  if (manual) {
    if (auto clean = clean_title(*manual)) return {std::move(clean), api::TitleSource::Manual};
  }
  // Returned as given: no cleaning, so surrounding spaces survive and even an empty string wins
  // over the programme.
  if (file_title) return {file_title, api::TitleSource::NowPlayingFile};
  if (fallback && programme) {
    if (auto clean = clean_title(*programme))
      return {std::move(clean), api::TitleSource::Programme};
  }
  return {std::nullopt, api::TitleSource::None};
}

}  // namespace korvale::title
