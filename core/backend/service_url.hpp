#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace korvale::backend {

// The address every endpoint path is appended to: the backend URL without its trailing "/"
// characters, followed by "/api/v3/broadcaster/". Pure.
std::string base_address(std::string_view backend_url);

// A service address taken from the environment must be https; plain http is allowed only for
// a loopback host (a service run locally for testing). The error says why it is refused.
std::expected<void, std::string> check_service_url(std::string_view url);

}  // namespace korvale::backend
