/*
 * Builds the three kinds of request failure, turns one into a line of text and reads the wait a
 * server asks for. Each factory sets the fields its kind uses and leaves the rest at their
 * defaults, and display() picks what to print by that kind.
 */
#include "cloud/api_error.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string_view>
#include <utility>

namespace korvale::cloud {

ApiError ApiError::network(std::string text) {
  ApiError e;
  e.kind = Kind::Network;
  e.text = std::move(text);
  return e;
}

ApiError ApiError::http(std::uint16_t status, std::optional<std::string> code,
                        std::optional<std::string> detail,
                        std::optional<std::uint64_t> retry_after) {
  ApiError e;
  e.kind = Kind::Http;
  e.status = status;
  e.code = std::move(code);
  e.detail = std::move(detail);
  e.retry_after = retry_after;
  return e;
}

ApiError ApiError::unexpected(std::string text) {
  ApiError e;
  e.kind = Kind::Unexpected;
  e.text = std::move(text);
  return e;
}

// The code and the detail are each optional, so a bare 503 reads "HTTP 503" and one with only a
// detail reads "HTTP 503: detail".
std::string ApiError::display() const {
  switch (kind) {
    case Kind::Network:
      return text;
    case Kind::Http: {
      std::string out = fmt::format("HTTP {}", status);
      if (code) out += " " + *code;
      if (detail) out += ": " + *detail;
      return out;
    }
    case Kind::Unexpected:
      return "unexpected reply: " + text;
  }
  return text;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return std::nullopt;
  }
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
  // One sign at most is dropped: " +120 " gives 120, while "+" ends up empty and "++5" fails the
  // digit check below.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // With only digits left, this catches a number too large for 64 bits, which from_chars reports
  // as an error instead of wrapping.
  if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return seconds;
}

}  // namespace korvale::cloud
