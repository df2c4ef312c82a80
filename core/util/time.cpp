/*
 * Formats a clock value as a UTC time stamp, dropping fractions of a second.
 */
#include "core/util/time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace korvale::util {

std::string rfc3339(std::chrono::system_clock::time_point when) {
  // Rounds down even before 1970: half a second before the epoch gives 23:59:59, not 00:00:00.
  const auto secs = std::chrono::floor<std::chrono::seconds>(when);
  const std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string rfc3339_now() { return rfc3339(std::chrono::system_clock::now()); }

}  // namespace korvale::util
