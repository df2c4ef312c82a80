/*
 * Answers questions about the engine state without changing it: the role, whether the device is
 * busy, and what stands in the way of going on air or sending. Each check returns at the first
 * reason that applies, so the order of the tests decides which one is reported. In cloud mode the
 * go-on-air check ends in the send check, which reads neither role, login nor reachability and so
 * can also be asked while on air.
 */
#include "core/engine/kernel/state.hpp"

#include <algorithm>

#include "core/api/server_profile.hpp"
#include "core/backend/stream_info.hpp"

namespace korvale::engine {

using api::Blocker;
using Code = api::CoreError::Code;

bool State::standalone() const { return persisted.mode == api::Mode::Standalone; }

bool State::handover_in_progress() const {
  const auto& transition = persisted.role_state.transition;
  // A stored transition alone is not enough: a completed one, or one in which this device has no
  // part of its own, leaves the device free.
  return transition && api::in_progress(transition->state, transition->your_part);
}

bool State::busy() const {
  if (standalone()) return persisted.standalone.on_air;
  return persisted.role_state.role == api::Role::OnAir || handover_in_progress();
}

api::Role State::role() const {
  if (standalone()) return persisted.standalone.on_air ? api::Role::OnAir : api::Role::Standby;
  return persisted.role_state.role;
}

std::optional<Blocker> State::go_on_air_blocker() const {
  if (standalone()) {
    const auto& profiles = persisted.profiles;
    if (persisted.standalone.on_air) return Blocker::AlreadyOnAir;
    if (maintenance) return Blocker::Maintenance;
    const bool sendable = std::ranges::any_of(
        profiles, [](const api::ServerProfile& p) { return p.enabled && api::streamable(p); });
    if (sendable) return std::nullopt;
    return Blocker::NoProfiles;
  }
  if (!token || !persisted.device_id) return Blocker::NotLoggedIn;
  if (persisted.role_state.role == api::Role::OnAir) return Blocker::AlreadyOnAir;
  if (maintenance) return Blocker::Maintenance;
  if (backend.revoked) return Blocker::DeviceRevoked;
  if (update_required) return Blocker::UpdateRequired;
  if (handover_in_progress()) return Blocker::TransitionInProgress;
  // Both halves count: unreachable without a recorded time means that no failure has been seen
  // yet, and that does not block.
  if (!backend.reachable && backend.unreachable_since) return Blocker::BackendUnreachable;
  return send_blocker();
}

std::optional<Blocker> State::send_blocker() const {
  if (backend.last_error && backend.last_error->code() == Code::BroadcasterNotEnabled) {
    return Blocker::BroadcasterNotEnabled;
  }
  const auto& config = persisted.config;
  if (!config || !source_password || channel_switching || persisted.channel_pending ||
      config_stale) {
    // The fetch error is read only once the configuration is known to be unusable, so an old
    // password refusal does not block a configured device.
    const bool password_refused =
        config_error && config_error->code() == Code::SourcePasswordUnavailable;
    return password_refused ? Blocker::SourcePasswordUnavailable : Blocker::NoConfig;
  }
  if (config->targets.empty() || config->streams.empty()) return Blocker::NoStreams;
  if (std::ranges::any_of(config->streams, backend::sendable)) return std::nullopt;
  return Blocker::NoStreams;
}

api::CoreError State::blocker_error(Blocker blocker) const {
  return api::refusal_error(blocker, backend);
}

}  // namespace korvale::engine
