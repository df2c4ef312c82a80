/*
 * Turns the engine's state into the one value the window and other readers see. build_snapshot
 * gathers what needs no state lock, then calls fill_snapshot inside a single state section, so the
 * fields read from the state belong to the same moment. publish_snapshot hands a build without
 * live counters to the core's snapshot channel.
 */
#include "core/engine/kernel/snapshot.hpp"

#include <algorithm>

#include "core/backend/stream_info.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/sinks/specs.hpp"

namespace korvale::engine {
namespace {

std::optional<api::TransitionStatus> transition_status(
    const std::optional<backend::Transition>& transition) {
  if (!transition) return std::nullopt;
  return api::TransitionStatus{transition->id, transition->state, transition->your_part};
}

}  // namespace

api::Snapshot build_snapshot(const Core& core, bool live) {
  // The fixed parts and the input status need no engine lock (the audio engine guards its
  // status itself), so they stay out of the state lock's hold.
  api::Snapshot snap;
  snap.app_version = core.options().app_version;
  snap.device_name = core.options().device_name;
  snap.dev_inputs = core.options().dev_inputs;
  if (core.audio()) snap.input = core.audio()->input_status();
  core.with_state([&](const State& s) { fill_snapshot(core, s, snap, live); });
  return snap;
}

void fill_snapshot(const Core& core, const State& s, api::Snapshot& snap, bool live) {
  const auto& saved = s.persisted;
  const auto& role_state = saved.role_state;
  snap.sinks = s.standalone() ? standalone_statuses(s, core.sinks().statuses(live))
                              : sink_statuses(core, s, live);
  // Reads the statuses filled in just above, so it has to follow them; an empty list gives false.
  // The not-sending reason further down depends on it in turn.
  snap.sending = std::ranges::any_of(snap.sinks, [](const api::SinkStatus& sink) {
    return sink.state == api::SinkState::Connected;
  });
  // A token without a device id, or the reverse, counts as logged out.
  snap.logged_in = s.token.has_value() && saved.device_id.has_value();
  snap.radio = saved.radio;
  snap.device_id = saved.device_id;
  snap.backend = s.backend;
  snap.role = s.role();
  // Standalone shows false even when the saved cloud role still carries a local stop.
  snap.local_stop = !s.standalone() && role_state.local_stop;
  snap.desired_rev = role_state.desired_rev;
  snap.applied_rev = role_state.applied_rev;
  snap.gain_db = saved.gain_db;
  snap.transition = transition_status(role_state.transition);
  // Without a configuration these fields keep the defaults of the fresh snapshot: empty lists and
  // no version or channel.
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
    // With nothing in the way the reason is empty, which also differs from NoConfig, so the field
    // is simply left empty.
    const auto reason = s.send_blocker();
    if (reason != api::Blocker::NoConfig) snap.not_sending_reason = reason;
  }
  snap.channel_pending = saved.channel_pending;
}

void publish_snapshot(Core& core) { core.snapshots().send(build_snapshot(core, false)); }

}  // namespace korvale::engine
