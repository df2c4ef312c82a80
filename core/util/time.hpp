#pragma once
#include <chrono>
#include <string>

namespace korvale::util {

// UTC time stamps as RFC 3339 with whole seconds and "Z", always 20 characters
// (2024-03-05T07:08:09Z). Any thread.
std::string rfc3339(std::chrono::system_clock::time_point when);
std::string rfc3339_now();

}  // namespace korvale::util
