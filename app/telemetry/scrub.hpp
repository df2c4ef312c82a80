#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace korvale::app::telemetry {

// Longest message a report carries, in bytes.
inline constexpr std::size_t kMaxMessageBytes = 4096;

// A message text as a report may carry it: everything after "Bearer " or "Basic " (any letter
// case) cut, the user info and the query and fragment of every URL taken out (an "@" in a path
// stays), the values of parameters elsewhere whose key ends in "password", "passwd", "secret" or
// "token" or whose last word is "pass" redacted, the home folder written "~", malformed UTF-8
// replaced, at most kMaxMessageBytes. Scrubbing the result again changes nothing. Pure; any
// thread.
std::string scrub_message(std::string_view text, std::string_view home);

}  // namespace korvale::app::telemetry
