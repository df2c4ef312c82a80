/*
 * Turns a failed service call into the engine's error and sorts it into transport, revocation or
 * other. An HTTP failure is tried against the table of service codes first and then judged by its
 * status. record_failure does both for one error and hands the results to the backend status.
 */
#include "core/backend/error_conversion.hpp"

#include <optional>
#include <utility>

namespace korvale::backend {

namespace {

using Code = api::CoreError::Code;

// The service codes that map to an engine code of their own, each only under its status.
std::optional<Code> known_service_code(std::uint16_t status, std::string_view code) {
  struct Row {
    std::uint16_t status;
    std::string_view code;
    Code to;
  };
  static constexpr Row kRows[] = {
      {400, "radio_required", Code::RadioRequired},
      {401, "invalid_credentials", Code::InvalidCredentials},
      {403, "not_radio_admin", Code::NotRadioAdmin},
      {403, "broadcaster_not_enabled", Code::BroadcasterNotEnabled},
      {404, "channel_not_found", Code::ChannelNotFound},
      {409, "channel_not_found", Code::ChannelNotFound},
      {409, "channel_change_on_air", Code::ChannelChangeOnAir},
      {409, "transition_in_progress", Code::TransitionInProgress},
      {409, "source_password_shared", Code::SourcePasswordUnavailable},
      {409, "source_password_missing", Code::SourcePasswordUnavailable},
  };
  for (const auto& row : kRows) {
    // Both must match: channel_not_found counts under 404 and 409, but not under 400.
    if (row.status == status && row.code == code) return row.to;
  }
  return std::nullopt;
}

api::CoreError from_http(ApiError::Http http) {
  if (http.code) {
    // Looked up before the status alone is judged, so a 401 with invalid_credentials becomes
    // InvalidCredentials and not DeviceRevoked.
    if (auto code = known_service_code(http.status, *http.code)) return api::CoreError(*code);
  }
  if (http.status == 401) return api::CoreError(Code::DeviceRevoked);
  // The fixed text replaces any detail the service sent.
  if (http.status == 429) {
    return api::CoreError(Code::Backend, "too many attempts, try again in a minute");
  }
  if (http.detail) return api::CoreError(Code::Backend, std::move(*http.detail));
  // No detail is left to show here, so the text is built from the failure itself.
  return api::CoreError(Code::Backend, to_string(ApiError{std::move(http)}));
}

}  // namespace

api::CoreError to_core_error(ApiError error) {
  if (auto* transport = std::get_if<ApiError::Transport>(&error.failure)) {
    return api::CoreError(Code::BackendUnreachable, std::move(transport->text));
  }
  if (auto* http = std::get_if<ApiError::Http>(&error.failure)) {
    return from_http(std::move(*http));
  }
  return api::CoreError(Code::Backend, to_string(error));
}

api::FailureKind failure_kind(const ApiError& error) {
  if (std::holds_alternative<ApiError::Transport>(error.failure)) {
    return api::FailureKind::Transport;
  }
  if (const auto* http = std::get_if<ApiError::Http>(&error.failure); http && http->status == 401) {
    // A 401 with another code, such as invalid_credentials, falls through to Other.
    if (!http->code || *http->code == "invalid_token" || *http->code == "device_revoked") {
      return api::FailureKind::Revocation;
    }
  }
  return api::FailureKind::Other;
}

api::CoreError record_failure(api::BackendStatus& status, ApiError error, std::string_view now) {
  // Taken before the error is moved from below, while its status and code can still be read.
  const auto kind = failure_kind(error);
  auto converted = to_core_error(std::move(error));
  status.record_failure(converted, kind, now);
  return converted;
}

}  // namespace korvale::backend
