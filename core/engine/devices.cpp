// The selectable inputs (a cheap cached list and the task that keeps their names current), the
// input pinned for one run and the loudness leveller's settings.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <ranges>

#include "core/engine/core.hpp"
#include "core/log/log.hpp"

namespace korvale::engine {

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

// Enumerates at its start, within a period of a change of the input's state and otherwise once
// per rescan interval; the listing runs on the blocking pool, so a slow sound system never
// stalls an engine worker.
asio::awaitable<void> Core::devices_loop(std::shared_ptr<Core> self) {
  const RuntimeHandle handle = *self->handle_;
  const Timing timing = self->timing_;
  std::optional<std::uint64_t> seen_changes;
  std::optional<Clock::time_point> listed_at;
  while (!self->stopping()) {
    const auto changes = self->signals_->input_changes.load(std::memory_order_acquire);
    const auto now = Clock::now();
    const bool fresh =
        seen_changes == changes && listed_at && now - *listed_at < timing.devices_rescan;
    if (!fresh) {
      seen_changes = changes;
      listed_at = now;
      try {
        auto names = co_await handle.run_blocking(&Core::enumerate_input_names, self);
        self->with_state([&](State& s) { s.device_names = std::move(names); });
      } catch (const std::exception&) {
        // A lost listing is tried again by a later cycle.
      }
    }
    const auto woke = co_await self->stop_->sleep_or_wake(timing.devices_period);
    if (woke == runtime::Wakeup::stop) break;
  }
}

std::vector<std::string> Core::enumerate_input_names() {
  return names_of(enumerator_->enumerate(options_.dev_inputs, false));
}

std::vector<api::InputDeviceInfo> Core::list_input_devices(bool refresh) {
  if (!refresh) {
    auto cached =
        with_state([&](const State& s) -> std::optional<std::vector<api::InputDeviceInfo>> {
          if (!s.devices_at || Clock::now() - *s.devices_at >= timing_.devices_cache)
            return std::nullopt;
          // The devices task saw other inputs since: the cached formats may belong to gone ones.
          if (!same_names(s.devices, s.device_names)) return std::nullopt;
          return s.devices;
        });
    if (cached) return std::move(*cached);
  }
  auto listed = enumerator_->enumerate(options_.dev_inputs, true);
  with_state([&](State& s) {
    s.device_names = names_of(listed);
    s.devices = listed;
    s.devices_at = Clock::now();
  });
  return listed;
}

void Core::pin_input_device(std::optional<std::string> device) {
  if (stopping()) return;
  with_state([&](State& s) {
    s.pinned_input = std::move(device);
    const auto& input = s.pinned_input ? s.pinned_input : s.persisted.input_device;
    // Sent under the state lock (a queue push): of two pins at once the audio engine ends on
    // the one the state keeps. Not remembered, so the saved input stays the user's choice.
    if (audio_) audio_->send(audio::SetInput{input, false});
  });
  mark_dirty();
}

std::expected<void, CoreError> Core::set_loudness(bool enabled, float target_lufs) {
  if (!std::isfinite(target_lufs) || target_lufs < LoudnessStatus::kMinTargetLufs ||
      target_lufs > LoudnessStatus::kMaxTargetLufs) {
    return std::unexpected(
        CoreError(CoreError::Code::InvalidInput,
                  fmt::format("loudness target must be between {} and {} LUFS",
                              LoudnessStatus::kMinTargetLufs, LoudnessStatus::kMaxTargetLufs)));
  }
  // After shutdown's last save nothing may write the state file again.
  if (stopping()) return std::unexpected(stopped_error());
  const LoudnessStatus wanted{enabled, target_lufs, LoudnessStatus::kMaxGainDb};
  const bool changed = with_state([&](State& s) {
    if (s.persisted.loudness == wanted) return false;
    s.persisted.loudness = wanted;
    // Under the state lock for the same reason as a pin: the last stored is the last sent.
    if (audio_) audio_->send(audio::SetLoudness{wanted.target_lufs, wanted.max_gain_db, enabled});
    return true;
  });
  if (!changed) return {};
  log::with(
      log::Level::info, kTarget, "loudness leveller",
      {{"enabled", enabled ? "true" : "false"}, {"target_lufs", fmt::format("{}", target_lufs)}});
  (void)persist();
  mark_dirty();
  return {};
}

}  // namespace korvale::engine
