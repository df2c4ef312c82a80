#pragma once
#include <string_view>

namespace korvale::app::assets {

// The content type of a served file: fonts by their signature (WOFF and WOFF2 alike), the rest
// by extension; a path with no known extension is served as a page. Pure.
std::string_view content_type(std::string_view key, std::string_view bytes);

}  // namespace korvale::app::assets
