#pragma once
#include <string_view>

namespace korvale::app::commands {

inline constexpr std::string_view kPageOrigin = "app://localhost/";
inline constexpr std::string_view kDevPageAddress = "http://localhost:1420/";

// Whether a call may come from a view showing `uri`: only the program's own page, and in a
// build with the development page also that address. Pure.
bool call_allowed(std::string_view uri, bool dev_page);

}  // namespace korvale::app::commands
