// Every outcome of a request to the broadcasting service ends here: the backend status the
// snapshot shows, one log line per outage or revocation, the engine's error and the retry delay.
#include <utility>

#include "core/backend/error_conversion.hpp"
#include "core/engine/core.hpp"
#include "core/log/log.hpp"
#include "core/util/time.hpp"

namespace korvale::engine {

namespace {

constexpr std::string_view kTarget = "core";

// Other refusals and outages show in the backend status alone; these three codes also replace
// `last_error`.
bool recorded_as_last_error(api::CoreError::Code code) {
  using Code = api::CoreError::Code;
  return code == Code::BroadcasterNotEnabled || code == Code::SourcePasswordUnavailable ||
         code == Code::DeviceRevoked;
}

}  // namespace

void Core::mark_reachable() {
  const auto now = util::rfc3339_now();
  // The old flag is read before `record_success` and under the same lock, so the log line below
  // marks a real change from unreachable.
  const bool was_unreachable = with_state([&](State& s) {
    const bool before = s.backend.reachable;
    s.backend.record_success(now);
    return !before;
  });
  if (was_unreachable) log::info(kTarget, "backend reachable");
  mark_dirty();
}

// With a login generation, the failure counts only while that login is current. After a newer
// login it changes no state and logs nothing, and the caller gets the error back with
// `retry_stale`.
Core::ApiFailure Core::on_api_error_in(std::optional<std::uint64_t> login_generation,
                                       backend::ApiError error) {
  // Kind and text are taken first, because the conversion below moves the error away.
  const auto kind = backend::failure_kind(error);
  const auto text = backend::to_string(error);
  auto converted = backend::to_core_error(std::move(error));
  const auto now = util::rfc3339_now();

  enum class Line { none, revoked, unreachable, other };
  bool answered_again = false;
  std::optional<Line> line = with_state([&](State& s) -> std::optional<Line> {
    if (login_generation && *login_generation != s.login_generation) return std::nullopt;
    auto logged = Line::other;
    // The log line is chosen from the state before `record_failure` changes it; afterwards a first
    // failure would look like a repeated one.
    switch (kind) {
      case api::FailureKind::Revocation:
        logged = s.backend.revoked ? Line::none : Line::revoked;
        break;
      case api::FailureKind::Transport:
        // The first transport failure logs. While `reachable` is false and `unreachable_since` is
        // set, later ones stay silent, so an outage with ten failed requests gives one line.
        logged =
            s.backend.reachable || !s.backend.unreachable_since ? Line::unreachable : Line::none;
        break;
      case api::FailureKind::Other:
        break;
    }
    s.backend.record_failure(converted, kind, now);
    if (kind != api::FailureKind::Transport) {
      // The service answered, if only with a refusal: the outage shown is over.
      answered_again = !s.backend.reachable || s.backend.unreachable_since.has_value();
      s.backend.reachable = true;
      s.backend.unreachable_since.reset();
      s.backend.last_ok = now;
    }
    // Copied, not moved: the caller still gets `converted` below.
    if (recorded_as_last_error(converted.code())) s.last_error = converted;
    return logged;
  });
  if (!line) return {std::move(converted), timing_.retry_stale};
  if (answered_again) log::info(kTarget, "backend reachable");

  switch (*line) {
    case Line::revoked:
      log::warn(kTarget, "this device was revoked (a live broadcast keeps running)");
      break;
    case Line::unreachable:
      log::warn(kTarget, "backend unreachable: {} (broadcast unaffected)", text);
      break;
    case Line::other:
      log::warn(kTarget, "backend error: {}", text);
      break;
    case Line::none:
      break;
  }
  mark_dirty();
  // The delay follows the kind of failure, even when the log line was suppressed.
  switch (kind) {
    case api::FailureKind::Revocation:
      return {std::move(converted), timing_.retry_revoked};
    case api::FailureKind::Transport:
      return {std::move(converted), timing_.retry_unreachable};
    case api::FailureKind::Other:
      break;
  }
  return {std::move(converted), timing_.retry_other};
}

// For requests not tied to a login: without a generation the stale check is skipped and the
// failure is recorded.
Core::ApiFailure Core::on_api_error(backend::ApiError error) {
  return on_api_error_in(std::nullopt, std::move(error));
}

}  // namespace korvale::engine
