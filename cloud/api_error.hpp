#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace korvale::cloud {

// The failure of one dashboard-link request. Network: nothing was sent or no reply head came
// (the text never names the address); Http: a reply whose status the request does not accept;
// Unexpected: an accepted reply whose body could not be read or is not the expected record.
// A plain value.
struct ApiError {
  enum class Kind : std::uint8_t { Network, Http, Unexpected };

  Kind kind = Kind::Network;
  std::string text;  // Network and Unexpected
  std::uint16_t status = 0;
  std::optional<std::string> code;
  std::optional<std::string> detail;
  std::optional<std::uint64_t> retry_after;  // seconds

  static ApiError network(std::string text);
  static ApiError http(std::uint16_t status, std::optional<std::string> code,
                       std::optional<std::string> detail, std::optional<std::uint64_t> retry_after);
  static ApiError unexpected(std::string text);

  // "{text}", "HTTP 409 busy: try later", "unexpected reply: {text}".
  std::string display() const;

  bool operator==(const ApiError&) const = default;
};

// A "retry-after" value in whole seconds: digits after an optional '+', white space around;
// nothing for any other form (a date, a fraction, a sign, too many digits, odd characters).
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

}  // namespace korvale::cloud
