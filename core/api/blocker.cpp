/*
 * Turns a blocker into the error that a refused go-on-air reports. The blocker is first mapped to
 * an error code; only an unreachable backend then also consults the recorded status for a detail.
 */
#include "core/api/blocker.hpp"

namespace korvale::api {

namespace {

using Code = CoreError::Code;

constexpr Code code_of(Blocker blocker) {
  // Without a default label, compilers can warn when a new blocker has no case here.
  switch (blocker) {
    case Blocker::NotLoggedIn:
      return Code::NotLoggedIn;
    case Blocker::UpdateRequired:
      return Code::UpdateRequired;
    case Blocker::BackendUnreachable:
      return Code::BackendUnreachable;
    case Blocker::TransitionInProgress:
      return Code::TransitionInProgress;
    case Blocker::DeviceRevoked:
      return Code::DeviceRevoked;
    case Blocker::BroadcasterNotEnabled:
      return Code::BroadcasterNotEnabled;
    case Blocker::SourcePasswordUnavailable:
      return Code::SourcePasswordUnavailable;
    case Blocker::NoConfig:
      return Code::NoConfig;
    case Blocker::NoStreams:
      return Code::NoStreams;
    case Blocker::AlreadyOnAir:
      return Code::AlreadyOnAir;
    case Blocker::Maintenance:
      return Code::Maintenance;
    case Blocker::NoProfiles:
      return Code::NoProfiles;
  }
  // Reached only by a value outside the enumerators.
  return Code::NotLoggedIn;
}

}  // namespace

CoreError refusal_error(Blocker blocker, const BackendStatus& backend) {
  const Code code = code_of(blocker);
  // The other codes that code_of returns carry no detail.
  if (code != Code::BackendUnreachable) return CoreError(code);
  const auto& last = backend.last_error;
  // The dereference relies on CoreError setting a detail for this code, even if empty. A last
  // error of another code, such as Backend, is passed over and the detail stays empty.
  if (last && last->code() == Code::BackendUnreachable) return CoreError(code, *last->detail());
  return CoreError(code);
}

}  // namespace korvale::api
