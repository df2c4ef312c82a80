#pragma once
#include <string>
#include <string_view>

#include "core/audio/error.hpp"

namespace korvale::audio {

// The start of the error text of an application that does not run.
inline constexpr std::string_view kAppNotRunning = "application not running";

// The input id and display name of an application: "app:" followed by the stem.
std::string app_name(std::string_view stem);

// "application not running: <name>", of kind app_not_running.
Error app_not_running(std::string_view name);

}  // namespace korvale::audio
