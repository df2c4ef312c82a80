#include <algorithm>

#include "core/backend/stream_info.hpp"
#include "core/engine/core.hpp"

namespace korvale::engine {
namespace {

using Code = api::CoreError::Code;

std::optional<api::TransitionStatus> transition_status(
    const std::optional<backend::Transition>& transition) {
  if (!transition) return std::nullopt;
  return api::TransitionStatus{transition->id, transition->state, transition->your_part};
}

// The hand-over in which this device takes (or gives up) the air, released by the other side
// and not yet acknowledged: the acknowledgement is due once a sink connects.
bool take_ack_pending(const role::RoleState& role_state) {
  const auto& transition = role_state.transition;
  if (!transition || role_state.transition_ack) return false;
  const auto part = transition->your_part;
  return transition->state == api::TransitionState::Released &&
         (part == api::TransitionPart::Release || part == api::TransitionPart::Take);
}

}  // namespace

api::Snapshot Core::build_snapshot(bool live) const {
  // The fixed parts and the input status need no engine lock (the audio engine guards its
  // status itself), so they stay out of the state lock's hold.
  api::Snapshot snap;
  snap.app_version = options_.app_version;
  snap.device_name = options_.device_name;
  snap.dev_inputs = options_.dev_inputs;
  if (audio_) snap.input = audio_->input_status();
  with_state([&](const State& s) { fill_snapshot(s, snap, live); });
  return snap;
}

void Core::fill_snapshot(const State& s, api::Snapshot& snap, bool live) const {
  const auto& saved = s.persisted;
  const auto& role_state = saved.role_state;
  snap.sinks =
      s.standalone() ? standalone_statuses(s, sinks_.statuses(live)) : sink_statuses(s, live);
  snap.sending = std::ranges::any_of(snap.sinks, [](const api::SinkStatus& sink) {
    return sink.state == api::SinkState::Connected;
  });
  snap.logged_in = s.token.has_value() && saved.device_id.has_value();
  snap.radio = saved.radio;
  snap.device_id = saved.device_id;
  snap.backend = s.backend;
  snap.role = s.role();
  snap.local_stop = !s.standalone() && role_state.local_stop;
  snap.desired_rev = role_state.desired_rev;
  snap.applied_rev = role_state.applied_rev;
  snap.gain_db = saved.gain_db;
  snap.transition = transition_status(role_state.transition);
  if (saved.config) {
    const auto& config = *saved.config;
    snap.streams.reserve(config.streams.size());
    for (const auto& stream : config.streams) {
      snap.streams.push_back(backend::stream_info_from(stream));
    }
    snap.targets = config.targets;
    snap.config_version = config.config_version;
    snap.channel = config.channel;
    snap.channels = config.channels;
  }
  snap.title = api::TitleStatus{s.title.current, s.title.source, saved.manual_title,
                                saved.nowplaying_file, s.programme};
  snap.update_required = s.update_required;
  snap.last_error = s.last_error;
  snap.go_on_air_blocker = s.go_on_air_blocker();
  snap.busy = s.busy();
  snap.pinned_input = s.pinned_input;
  if (s.secrets_warning) {
    snap.warnings.push_back(api::Warning{api::WarningCode::SecretsFile, *s.secrets_warning});
  }
  snap.loudness = saved.loudness;
  snap.mode = saved.mode;
  snap.profiles = saved.profiles;
  // Without a configuration the window shows the missing login or configuration already.
  if (!s.standalone() && role_state.role == api::Role::OnAir && !snap.sending) {
    const auto reason = s.send_blocker();
    if (reason != api::Blocker::NoConfig) snap.not_sending_reason = reason;
  }
  snap.channel_pending = saved.channel_pending;
}

void Core::publish_snapshot() { snapshot_tx_->send(build_snapshot(false)); }

SnapshotReceiver Core::subscribe_snapshots() const { return snapshot_tx_->subscribe(); }

void Core::apply_input_outcomes() {
  if (!audio_) return;
  const auto outcomes = audio_->take_switch_outcomes();
  if (outcomes.empty()) return;
  const bool input_saved = with_state([&](State& s) {
    bool changed = false;
    for (const auto& outcome : outcomes) {
      if (outcome.error) {
        s.last_error = api::CoreError(Code::Audio, *outcome.error);
      } else if (s.last_error && s.last_error->code() == Code::Audio) {
        s.last_error.reset();
      }
      // The saved input follows what the processing thread holds, also after a failed switch.
      if (outcome.save && outcome.device != s.persisted.input_device) {
        s.persisted.input_device = outcome.device;
        changed = true;
      }
    }
    return changed;
  });
  if (input_saved) (void)persist();
  mark_dirty();
}

void Core::nudge_take_ack() {
  with_state([&](State& s) {
    if (s.take_ack_nudged || !take_ack_pending(s.persisted.role_state)) return;
    bool connected = false;
    {
      auto guard = util::lock(sinks_.mutex());
      connected = std::ranges::any_of(sinks_.senders(),
                                      [](const SinkPtr& sink) { return sink->is_connected(); });
    }
    if (!connected) return;
    // Once per start of the sinks: the heartbeat reports the acknowledgement right away.
    s.take_ack_nudged = true;
    wake_->notify();
  });
}

}  // namespace korvale::engine
