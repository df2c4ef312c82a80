/*
 * Rewrites an RFC 3339 date-time as display text, keeping its time zone. The part up to the
 * seconds is read at fixed positions; from there `pos` walks over the optional fraction and the
 * offset and must stop exactly at the end of the text. A failed check answers nothing, not a
 * partly read date.
 */
#include "app/updater/pub_date.hpp"

#include <fmt/format.h>

namespace korvale::app::updater {
namespace {

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

// Centuries are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

bool at(std::string_view s, std::size_t pos, std::string_view chars) {
  return pos < s.size() && chars.find(s[pos]) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> display_pub_date(std::string_view s) {
  const auto year = digits(s, 0, 4);
  const auto month = digits(s, 5, 2);
  const auto day = digits(s, 8, 2);
  const auto hour = digits(s, 11, 2);
  const auto minute = digits(s, 14, 2);
  const auto second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!at(s, 4, "-") || !at(s, 7, "-") || !at(s, 10, "Tt") || !at(s, 13, ":") || !at(s, 16, ":")) {
    return std::nullopt;
  }
  // The month is checked first because days_in uses it as a table index. A leap second, written as
  // second 60, is refused.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::string fraction;
  if (at(s, pos, ".")) {
    ++pos;
    while (at(s, pos, "0123456789")) fraction += s[pos++];
    // Nanoseconds are the finest the date keeps.
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // ".250" has become "25" by now, and ".000" has become empty and is shown as "0".
  if (fraction.empty()) fraction = "0";

  char sign = '+';
  int off_hours = 0, off_minutes = 0;
  if (at(s, pos, "Zz")) {
    ++pos;
  } else if (at(s, pos, "+-")) {
    sign = s[pos];
    const auto h = digits(s, pos + 1, 2);
    const auto m = digits(s, pos + 4, 2);
    if (!h || !m || !at(s, pos + 3, ":") || *h > 23 || *m > 59) return std::nullopt;
    off_hours = *h;
    off_minutes = *m;
    // Sign, two digits, colon and two digits: "+02:30" is six characters.
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // "-00:00" is shown as "+00:00:00".
  if (off_hours == 0 && off_minutes == 0) sign = '+';
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", *year, *month, *day,
                     *hour, *minute, *second, fraction, sign, off_hours, off_minutes);
}

}  // namespace korvale::app::updater
