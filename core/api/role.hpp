#pragma once
#include <array>
#include <string_view>

namespace korvale::api {

// Whether this device is, or is to be, the one sending the station's audio.
enum class Role { OnAir, Standby };

constexpr std::array<std::string_view, 2> json_names(Role) { return {"on_air", "standby"}; }

// Log lines name the values this way, never by their JSON strings.
constexpr std::string_view log_name(Role role) { return role == Role::OnAir ? "OnAir" : "Standby"; }

}  // namespace korvale::api
