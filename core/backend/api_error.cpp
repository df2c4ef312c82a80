/*
 * Builds the display text of a failed service call, with the wording chosen by the alternative
 * that the failure variant holds.
 */
#include "core/backend/api_error.hpp"

#include <fmt/format.h>

#include "core/util/text.hpp"

namespace korvale::backend {

namespace {

constexpr std::size_t kMaxShownCodeChars = 80;

std::string http_text(const ApiError::Http& http) {
  std::string text = fmt::format("HTTP {}", http.status);
  if (http.code) {
    text += ' ';
    // The error keeps the code raw because callers match on it, so it is cleaned only here:
    // "invalid_token" followed by a NUL shows as "HTTP 401 invalid_token".
    text += util::sanitize_line(*http.code, kMaxShownCodeChars);
  }
  if (http.detail) {
    text += ": ";
    text += *http.detail;
  }
  return text;
}

}  // namespace

std::string to_string(const ApiError& error) {
  if (const auto* transport = std::get_if<ApiError::Transport>(&error.failure)) {
    return transport->text;
  }
  if (const auto* http = std::get_if<ApiError::Http>(&error.failure)) {
    return http_text(*http);
  }
  return "unexpected reply: " + std::get<ApiError::UnexpectedReply>(error.failure).text;
}

}  // namespace korvale::backend
