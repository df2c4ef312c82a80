#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace korvale::backend {

// The failure of one call to the broadcasting service, from the engine's client or the dashboard
// link's. A plain value; any thread.
struct ApiError {
  // No HTTP answer arrived (connection, TLS or time-out); the text never holds the address.
  struct Transport {
    std::string text;
    bool operator==(const Transport&) const = default;
  };
  // An HTTP answer with a failure status; code and detail are the strings of the reply body
  // when it is a JSON object holding them. An empty detail is still a detail. The code is the
  // service's as its client read it: match it as it is, show it through to_string (which cleans
  // it). retry_after: the reply's "retry-after" seconds, where the client keeps them.
  struct Http {
    std::uint16_t status = 0;
    std::optional<std::string> code;
    std::optional<std::string> detail;
    std::optional<std::uint64_t> retry_after;
    bool operator==(const Http&) const = default;
  };
  // A reply the client cannot use, e.g. a login reply without a device id.
  struct UnexpectedReply {
    std::string text;
    bool operator==(const UnexpectedReply&) const = default;
  };

  std::variant<Transport, Http, UnexpectedReply> failure;

  static ApiError transport(std::string text) { return {Transport{std::move(text)}}; }
  static ApiError http(std::uint16_t status, std::optional<std::string> code = std::nullopt,
                       std::optional<std::string> detail = std::nullopt,
                       std::optional<std::uint64_t> retry_after = std::nullopt) {
    return {Http{status, std::move(code), std::move(detail), retry_after}};
  }
  static ApiError unexpected_reply(std::string text) { return {UnexpectedReply{std::move(text)}}; }

  // The refusal, when it is one.
  const Http* http_refusal() const { return std::get_if<Http>(&failure); }

  bool operator==(const ApiError&) const = default;
};

// Display text: the transport text; "HTTP 500 code: detail" (code and detail when present);
// "unexpected reply: {}".
std::string to_string(const ApiError& error);

}  // namespace korvale::backend
