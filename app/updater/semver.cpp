/*
 * Turns version text into a SemVer, writes it back as text, and puts two versions in order.
 * parse_semver cuts off the build part, then the pre-release, checks both identifier lists, and
 * reads three numbers from what remains. The comparison walks the same fields from major down to
 * build and hands both lists to one helper. Nothing is shared between calls, and text that breaks
 * the rules gives nullopt.
 */
#include "app/updater/semver.hpp"

#include <charconv>
#include <vector>

namespace korvale::app::updater {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Reads one core number: "10" gives 10, while "", "010" and "-1" are refused.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars reports a value above 2^64-1 as an error, so a number that is too long is refused
  // and does not wrap.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", which lets valid_identifiers and number
// refuse them. The parts are views into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// Identifiers of [0-9A-Za-z-], none empty; numeric pre-release identifiers without leading zeros.
bool valid_identifiers(std::string_view s, bool pre) {
  for (const auto id : split_dots(s)) {
    if (id.empty()) return false;
    for (const char c : id) {
      const bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (pre && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

// Numeric identifiers compare as numbers and sort before alphanumeric ones; a list that is a
// prefix of the other sorts first.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto xs = split_dots(a);
  const auto ys = split_dots(b);
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    const bool xn = all_digits(xs[i]);
    const bool yn = all_digits(ys[i]);
    if (xn && yn) {
      // Without leading zeros (build parts may have them), a longer number is a larger one.
      auto strip = [](std::string_view s) {
        while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
        return s;
      };
      const auto x = strip(xs[i]);
      const auto y = strip(ys[i]);
      // Comparing lengths first needs no conversion, so long digit runs cannot overflow: "9" is
      // below "10" because 1 < 2.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
      // "01" and "1" are the same number but different text. Ordering them by text keeps <=> from
      // answering equal where == answers false.
      if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) {
      return c;
    }
  }
  return xs.size() <=> ys.size();
}

}  // namespace

std::string SemVer::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!a.pre.empty()) {
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  }
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (a.build.empty()) return std::strong_ordering::equal;
  return compare_identifiers(a.build, b.build);
}

std::optional<SemVer> parse_semver(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  SemVer v;
  // The build part is cut first because it may hold a "-": in "1.2.3+a-b" the dash does not start
  // a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    if (!valid_identifiers(build, false)) return std::nullopt;
    v.build = build;
    text = text.substr(0, plus);
  }
  // Only the first dash splits, so "1.0.0-a-b" has the pre-release "a-b".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    const auto pre = text.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    v.pre = pre;
    text = text.substr(0, dash);
  }
  const auto parts = split_dots(text);
  if (parts.size() != 3) return std::nullopt;
  const auto major = number(parts[0]);
  const auto minor = number(parts[1]);
  const auto patch = number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

}  // namespace korvale::app::updater
