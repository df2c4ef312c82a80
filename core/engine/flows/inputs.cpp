// The selectable inputs (a cheap cached list; tasks/devices.cpp keeps their names current), the
// input pinned for one run and the loudness leveller's settings.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <ranges>

#include "core/engine/flows/inputs.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/log/log.hpp"

namespace korvale::engine::flows {

namespace {

using api::CoreError;
using api::LoudnessStatus;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "core";

std::vector<std::string> names_of(const std::vector<api::InputDeviceInfo>& devices) {
  std::vector<std::string> names;
  names.reserve(devices.size());
  for (const auto& d : devices) names.push_back(d.name);
  return names;
}

bool same_names(const std::vector<api::InputDeviceInfo>& devices,
                const std::vector<std::string>& names) {
  return std::ranges::equal(devices, names, {}, &api::InputDeviceInfo::name);
}

}  // namespace

std::vector<api::InputDeviceInfo> list_input_devices(Core& core, bool refresh) {
  if (!refresh) {
    auto cached =
        core.with_state([&](const State& s) -> std::optional<std::vector<api::InputDeviceInfo>> {
          if (!s.devices_at || Clock::now() - *s.devices_at >= core.timing().devices_cache)
            return std::nullopt;
          // The devices task saw other inputs since: the cached formats may belong to gone ones.
          if (!same_names(s.devices, s.device_names)) return std::nullopt;
          return s.devices;
        });
    if (cached) return std::move(*cached);
  }
  auto listed = core.enumerator().enumerate(core.options().dev_inputs, true);
  core.with_state([&](State& s) {
    s.device_names = names_of(listed);
    s.devices = listed;
    s.devices_at = Clock::now();
  });
  return listed;
}

void pin_input_device(Core& core, std::optional<std::string> device) {
  if (core.stopping()) return;
  core.with_state([&](State& s) {
    s.pinned_input = std::move(device);
    const auto& input = s.pinned_input ? s.pinned_input : s.persisted.input_device;
    // Sent under the state lock (a queue push): of two pins at once the audio engine ends on
    // the one the state keeps. Not remembered, so the saved input stays the user's choice.
    if (core.audio()) core.audio()->send(audio::SetInput{input, false});
  });
  core.mark_dirty();
}

std::expected<void, CoreError> set_loudness(Core& core, bool enabled, float target_lufs) {
  if (!std::isfinite(target_lufs) || target_lufs < LoudnessStatus::kMinTargetLufs ||
      target_lufs > LoudnessStatus::kMaxTargetLufs) {
    return std::unexpected(
        CoreError(CoreError::Code::InvalidInput,
                  fmt::format("loudness target must be between {} and {} LUFS",
                              LoudnessStatus::kMinTargetLufs, LoudnessStatus::kMaxTargetLufs)));
  }
  // After shutdown's last save nothing may write the state file again.
  if (core.stopping()) return std::unexpected(Core::stopped_error());
  const LoudnessStatus wanted{enabled, target_lufs, LoudnessStatus::kMaxGainDb};
  const bool changed = core.with_state([&](State& s) {
    if (s.persisted.loudness == wanted) return false;
    s.persisted.loudness = wanted;
    // Under the state lock for the same reason as a pin: the last stored is the last sent.
    if (core.audio())
      core.audio()->send(audio::SetLoudness{wanted.target_lufs, wanted.max_gain_db, enabled});
    return true;
  });
  if (!changed) return {};
  log::with(
      log::Level::info, kTarget, "loudness leveller",
      {{"enabled", enabled ? "true" : "false"}, {"target_lufs", fmt::format("{}", target_lufs)}});
  (void)persist(core);
  core.mark_dirty();
  return {};
}

}  // namespace korvale::engine::flows
