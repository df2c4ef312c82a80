#pragma once
#include <string>
#include <string_view>

namespace korvale::platform {

// This computer's name for the service and the snapshot: the host name as valid UTF-8, trimmed,
// "unknown" when empty or unavailable. Never empty. Any thread.
std::string device_name();
std::string device_name_from(std::string_view host_name);

}  // namespace korvale::platform
