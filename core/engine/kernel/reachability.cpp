// Every outcome of a request to the broadcasting service ends here: the backend status the
// snapshot shows, one log line per outage or revocation, the engine's error and the retry delay.
#include <utility>

#include "core/backend/error_conversion.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/service_call.hpp"
#include "core/log/log.hpp"
#include "core/util/time.hpp"

namespace korvale::engine {

namespace {

constexpr std::string_view kTarget = "core";

// Failures with these codes also become the engine's last error; the others show only in the
// backend status. The code decides, not the kind: a failure of kind Other can carry DeviceRevoked.
bool recorded_as_last_error(api::CoreError::Code code) {
  using Code = api::CoreError::Code;
  return code == Code::BroadcasterNotEnabled || code == Code::SourcePasswordUnavailable ||
         code == Code::DeviceRevoked;
}

std::chrono::milliseconds retry_after(api::FailureKind kind, const Timing& timing) {
  switch (kind) {
    case api::FailureKind::Revocation:
      return timing.retry_revoked;
    case api::FailureKind::Transport:
      return timing.retry_unreachable;
    case api::FailureKind::Other:
      break;
  }
  return timing.retry_other;
}

}  // namespace

// `failure` is moved into `api` first, and the rest is derived from `api` and `kind`. Members are
// initialised in the order of their declaration, so the struct must keep api before kind and
// error, and kind before retry.
ServiceFailure::ServiceFailure(backend::ApiError failure, const Timing& timing)
    : api(std::move(failure)),
      kind(backend::failure_kind(api)),
      error(backend::to_core_error(api)),
      retry(retry_after(kind, timing)) {}

namespace service {

std::string now() { return util::rfc3339_now(); }

// Runs under the caller's state lock and logs nothing; what is to be logged goes back in Recorded
// for report. The line is chosen by comparing the failure with the status before it, so the switch
// must come ahead of record_failure.
Recorded record(State& s, const ServiceFailure* failure, Recording recording,
                std::string_view now) {
  using Line = Recorded::Line;
  Recorded out;
  // With outages_only a refusal counts as a good reply, since the service did answer.
  if (!failure ||
      (recording == Recording::outages_only && failure->kind != api::FailureKind::Transport)) {
    out.reachable_again = !s.backend.reachable;
    s.backend.record_success(now);
    return out;
  }
  const auto kind = failure->kind;
  out.line = Line::other;
  switch (kind) {
    case api::FailureKind::Revocation:
      out.line = s.backend.revoked ? Line::none : Line::revoked;
      break;
    // A device that is not reachable but has no outage start yet still gets its line. The second
    // failure in a row finds reachable false and a start time, and stays silent.
    case api::FailureKind::Transport:
      out.line =
          s.backend.reachable || !s.backend.unreachable_since ? Line::unreachable : Line::none;
      break;
    case api::FailureKind::Other:
      break;
  }
  s.backend.record_failure(failure->error, kind, now);
  if (kind != api::FailureKind::Transport) {
    // The service answered, if only with a refusal: the outage shown is over.
    out.reachable_again = !s.backend.reachable || s.backend.unreachable_since.has_value();
    s.backend.reachable = true;
    s.backend.unreachable_since.reset();
    s.backend.last_ok = std::string(now);
  }
  if (recorded_as_last_error(failure->error.code())) s.last_error = failure->error;
  return out;
}

// Called after the state lock is released. `failure` may be null only if the line is neither
// unreachable nor other; record chooses those two only when given a failure.
void report(Core& core, const Recorded& recorded, std::string_view what,
            const ServiceFailure* failure) {
  using Line = Recorded::Line;
  // Nothing was recorded for a stale reply, so the state is not marked dirty.
  if (recorded.stale) {
    log::info(kTarget, "{} reply of a previous login dropped", what);
    return;
  }
  // A refusal that ends an outage gives two lines, this one first and then the refusal's own.
  if (recorded.reachable_again) log::info(kTarget, "backend reachable");
  switch (recorded.line) {
    case Line::revoked:
      log::warn(kTarget, "this device was revoked (a live broadcast keeps running)");
      break;
    case Line::unreachable:
      log::warn(kTarget, "backend unreachable: {} (broadcast unaffected)",
                backend::to_string(failure->api));
      break;
    case Line::other:
      log::warn(kTarget, "backend error: {}", backend::to_string(failure->api));
      break;
    case Line::none:
      break;
  }
  core.mark_dirty();
}

}  // namespace service

void mark_reachable(Core& core) {
  const auto at = service::now();
  const auto recorded = core.with_state(
      [&](State& s) { return service::record(s, nullptr, service::Recording::failures, at); });
  service::report(core, recorded, "", nullptr);
}

ApiFailure on_api_error_in(Core& core, std::optional<std::uint64_t> login_generation,
                           backend::ApiError error) {
  ServiceFailure failure(std::move(error), core.timing());
  const auto at = service::now();
  const auto recorded = core.with_state([&](State& s) -> std::optional<service::Recorded> {
    // Compared under the same lock that records, so no login can slip in between. A failure from
    // generation 3 arriving at generation 4 is not recorded or logged; its caller gets the error
    // with the retry_stale delay.
    if (login_generation && *login_generation != s.login_generation) return std::nullopt;
    return service::record(s, &failure, service::Recording::failures, at);
  });
  if (!recorded) return {std::move(failure.error), core.timing().retry_stale};
  service::report(core, *recorded, "", &failure);
  return {std::move(failure.error), failure.retry};
}

ApiFailure on_api_error(Core& core, backend::ApiError error) {
  return on_api_error_in(core, std::nullopt, std::move(error));
}

}  // namespace korvale::engine
