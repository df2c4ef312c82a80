#pragma once
#include <array>
#include <string_view>

namespace korvale::api {

// The way of working in force: cloud mode (the service manages the device) or the user's own
// server profiles. "No mode chosen yet" is an empty std::optional<Mode>, not a value.
enum class Mode { Korvale, Standalone };

constexpr std::array<std::string_view, 2> json_names(Mode) { return {"korvale", "standalone"}; }

// Log lines name the values this way, never by their JSON strings.
constexpr std::string_view log_name(Mode mode) {
  return mode == Mode::Korvale ? "Korvale" : "Standalone";
}

}  // namespace korvale::api
