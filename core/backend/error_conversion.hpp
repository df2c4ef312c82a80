#pragma once
#include <string_view>

#include "core/api/backend_status.hpp"
#include "core/api/core_error.hpp"
#include "core/backend/api_error.hpp"

namespace korvale::backend {

// The one conversion of a service failure into the engine's error.
api::CoreError to_core_error(ApiError error);

// How the failure changes the backend status. Decided on the raw failure: a 401 with an
// unknown service code shows as "device_revoked" but does not revoke the device.
api::FailureKind failure_kind(const ApiError& error);

// Converts the failure, records it in `status` at time `now` and returns the converted error.
api::CoreError record_failure(api::BackendStatus& status, ApiError error, std::string_view now);

}  // namespace korvale::backend
