/*
 * Picks the type in two steps, font signature first and then the key's suffix, with text/html when
 * neither matches.
 */
#include "app/assets/content_type.hpp"

#include <array>
#include <utility>

namespace korvale::app::assets {

std::string_view content_type(std::string_view key, std::string_view bytes) {
  // A key ending in .svg keeps its image type even if its bytes begin like a font.
  if (!key.ends_with(".svg") && (bytes.starts_with("wOFF") || bytes.starts_with("wOF2"))) {
    return "application/font-woff";
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kByExtension{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".txt", "text/plain"},
  }};
  // Suffixes are compared case-sensitively, so "/A.PNG" ends up as text/html.
  for (const auto& [extension, type] : kByExtension) {
    if (key.ends_with(extension)) return type;
  }
  return "text/html";
}

}  // namespace korvale::app::assets
