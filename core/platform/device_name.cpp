/*
 * Fetches the host name, repairs and trims it, and falls back to a fixed word when nothing is
 * left.
 */
#include "core/platform/device_name.hpp"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>

#include "core/util/text.hpp"

namespace korvale::platform {

std::string device_name_from(std::string_view host_name) {
  const std::string valid = util::to_valid_utf8(host_name);
  // The view points into `valid`, so the result is copied into a new string before returning.
  const std::string_view trimmed = util::trim(valid);
  return trimmed.empty() ? std::string("unknown") : std::string(trimmed);
}

std::string device_name() {
  std::array<char, HOST_NAME_MAX + 1> buf{};
  // gethostname may leave a cut name unterminated; the last byte stays 0.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return device_name_from("");
  return device_name_from(std::string_view(buf.data(), ::strnlen(buf.data(), buf.size())));
}

}  // namespace korvale::platform
