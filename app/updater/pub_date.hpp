#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace korvale::app::updater {

// An RFC 3339 date-time ("2025-03-01T09:05:00Z", "…T09:05:00.25+02:00") shown as the update's
// "date": "2025-03-01 9:05:00.0 +00:00:00", with the offset as given. None when the text is no
// RFC 3339 date-time. Pure.
std::optional<std::string> display_pub_date(std::string_view rfc3339);

}  // namespace korvale::app::updater
