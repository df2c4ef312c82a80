#pragma once
#include <string>
#include <string_view>

namespace korvale::platform {

// The system label for the service and the about box. On Linux: uname's system name, one space
// and its release, lower-cased ("linux 6.1.0-18-amd64"). Any thread.
std::string os_label();

// The rules per system, on the version text as the system reports it ("10.0.22631", "14.2.1").
std::string windows_label(std::string_view version);  // "windows 11" from build 22000
std::string macos_label(std::string_view version);
std::string generic_label(std::string_view system_name, std::string_view version);

}  // namespace korvale::platform
