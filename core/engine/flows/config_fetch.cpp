// The device configuration: fetched conditionally, cached without its source password, taken
// over under the action lock, and the asked-for channel confirmed against it.
#include <utility>

#include "core/engine/flows/config_fetch.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/decision.hpp"
#include "core/engine/kernel/executor.hpp"
#include "core/engine/kernel/secret_keys.hpp"
#include "core/engine/kernel/service_call.hpp"
#include "core/engine/sinks/start_stop.hpp"
#include "core/log/log.hpp"
#include "core/util/version.hpp"

namespace korvale::engine::flows {

namespace {

using api::CoreError;

constexpr std::string_view kTarget = "core";

// Gives nullopt both when there is no configuration and when it names no channel; confirm_config
// treats the two alike.
std::optional<std::string> channel_slug(const std::optional<backend::DeviceConfig>& config) {
  if (!config || !config->channel) return std::nullopt;
  return config->channel->slug;
}

// Whether running senders must start again to use `next` instead of `cached`.
bool senders_change(const backend::DeviceConfig& cached, const backend::DeviceConfig& next) {
  // The password is left out on purpose: apply_config empties it in the new configuration and
  // compares it with the one in memory itself.
  return cached.streams != next.streams || cached.targets != next.targets ||
         cached.source.username != next.source.username ||
         cached.audio.sample_rate != next.audio.sample_rate ||
         cached.audio.channels != next.audio.channels;
}

// True only if both versions parse and ours is strictly lower. A missing or unreadable requirement
// therefore never asks for an update, nor does an equal version.
bool older_than(std::string_view ours, const std::optional<std::string>& required) {
  if (!required) return false;
  const auto need = util::parse_version(*required);
  const auto have = util::parse_version(ours);
  return need && have && *have < *need;
}

void log_channel_mismatch(const std::optional<ChannelMismatch>& mismatch) {
  if (!mismatch) return;
  log::with(log::Level::warn, kTarget, "the device is on another channel than the one asked for",
            {{"asked", mismatch->asked}, {"got", mismatch->got}});
}

}  // namespace

// Asks the service for the configuration and hands the reply to apply_config or settle_config. An
// error is returned only when the request itself failed; a reply that came too late counts as
// success, because a changed login or channel is no failure of the fetch.
asio::awaitable<std::expected<void, CoreError>> fetch_config(std::shared_ptr<Core> self,
                                                             std::string token,
                                                             std::uint64_t login_generation) {
  struct Ask {
    std::optional<std::string> version;
    std::uint64_t channel_generation;
  };
  // Without the password or a channel list the service must send everything again.
  auto ask = self->with_state([](const State& s) {
    // The channel generation is noted before the request goes out. If it is 3 here and 4 when the
    // reply is taken over, the channel changed in between and the reply is refused.
    Ask a{std::nullopt, s.channel_generation};
    const auto& cached = s.persisted.config;
    if (s.source_password && cached && !cached->channels.empty())
      a.version = cached->config_version;
    return a;
  });
  const auto& handle = *self->handle();
  // Keeps the error of a failed request in State, where it stays until a later reply is taken over
  // and clears it.
  auto take = [](State& s, const auto& reply) {
    if (!reply) s.config_error = reply.error().error;
  };
  ServiceLogin login{std::move(token), login_generation};
  auto answer =
      co_await call_service_taking(self, std::move(login), "config", take,
                                   &backend::BackendClient::config, std::move(ask.version));
  if (answer.stale) co_return std::expected<void, CoreError>{};
  if (!answer.reply) co_return std::unexpected(std::move(answer.reply.error().error));
  auto& reply = answer.reply;

  bool taken = false;
  // An empty reply means the cached configuration still holds, so it only has to be confirmed.
  // Both steps save state and wait for the action lock, so they run through run_blocking instead
  // of in the coroutine.
  if (*reply) {
    taken = co_await handle.run_blocking(core_step<&apply_config>, self, std::move(**reply),
                                         login_generation, ask.channel_generation);
  } else {
    taken = co_await handle.run_blocking(core_step<&settle_config>, self, login_generation,
                                         ask.channel_generation);
  }

  // Refused because the engine stops: no channel changed and no fetch will follow.
  if (!taken && self->stopping()) co_return std::expected<void, CoreError>{};
  bool dropped = false;
  const bool switching = self->with_state([&](State& s) {
    // After a change of login these flags belong to the new one, so an old reply must not touch
    // them.
    if (s.login_generation != login_generation) return s.channel_switching;
    if (taken) {
      s.config_due = false;
      s.config_error.reset();
    } else {
      dropped = true;
      // The dropped reply leaves the device without an answer for its current channel, so the
      // fetch is marked due again.
      s.config_due = true;
    }
    return s.channel_switching;
  });
  if (dropped) log::info(kTarget, "config reply from before a channel change dropped");
  // Wakes the engine to repeat the fetch soon. During a channel switch this is left out, because
  // the end of the switch asks for the configuration itself.
  if (!taken && !switching) self->wake()->notify();
  co_return std::expected<void, CoreError>{};
}

// Takes over a new configuration: the password goes to the secret store first, then the rest into
// State under the action lock. Returns false if the login or channel has changed since the request
// or if the action is refused; the caller then treats the reply as dropped.
bool apply_config(Core& core, backend::DeviceConfig config, std::uint64_t login_generation,
                  std::uint64_t channel_generation) {
  // The state file never holds the password: it lives in memory and in the secret store.
  const std::string password = std::exchange(config.source.password, std::string());
  // Checked twice, before the secret write and again under the action lock, since login or channel
  // can change while the store is writing.
  auto current = [&](const State& s) {
    return s.login_generation == login_generation && s.channel_generation == channel_generation;
  };
  // Has three outcomes: nullopt for an outdated reply, true for a password that differs from the
  // one in memory, and false for the same one, which spares a write to the store.
  const auto seems_new = core.with_state([&](const State& s) -> std::optional<bool> {
    if (!current(s)) return std::nullopt;
    return s.source_password != password;
  });
  if (!seems_new) return false;
  if (*seems_new) {
    // Written outside with_action and with_state, so neither is held up by the secret store.
    auto written = core.secrets().set(kSourcePasswordKey, password);
    core.with_state([&](State& s) { s.secrets_warning = written.warning; });
    core.mark_dirty();
    // A failed write doesn't stop the takeover: the password is still put in memory below and
    // serves this run.
    if (!written.result) {
      log::error(kTarget, "storing the source password failed: {}", written.result.error());
    }
  }

  // Carries out of with_state what the logging and the restart need, because the configuration
  // itself is moved into State.
  struct Taken {
    bool restart = false;
    bool update_required = false;
    std::optional<std::string> min_app_version;
    std::string version;
    std::size_t streams = 0;
    std::size_t targets = 0;
    std::optional<std::string> channel;
    std::optional<ChannelMismatch> mismatch;
  };
  auto done = core.with_action([&]() -> bool {
    auto taken = core.with_state([&](State& s) -> std::optional<Taken> {
      if (!current(s)) return std::nullopt;
      Taken t;
      // Decided here, not before the secret write: of two fetches bringing the same new
      // password only the first finds it new and restarts the senders.
      const auto& cached = s.persisted.config;
      // Must come before the assignments below, which overwrite both old values. Without a cached
      // configuration there is nothing to compare, so no restart is asked for.
      t.restart = cached && (s.source_password != password || senders_change(*cached, config));
      t.update_required = older_than(core.options().app_version, config.min_app_version);
      t.min_app_version = config.min_app_version;
      t.version = config.config_version;
      t.streams = config.streams.size();
      t.targets = config.targets.size();
      // The slug and the other values for the log are copied before config is moved from.
      t.channel = channel_slug(config);
      s.update_required = t.update_required;
      t.mismatch = confirm_config(s, t.channel);
      s.persisted.radio = config.radio;
      s.source_password = password;
      s.persisted.config = std::move(config);
      return t;
    });
    if (!taken) return false;
    if (taken->update_required) {
      // min_app_version has a value here, because older_than is false without one.
      log::with(log::Level::warn, kTarget, "app update required",
                {{"required", *taken->min_app_version}, {"ours", core.options().app_version}});
    }
    log::with(log::Level::info, kTarget, "config received",
              {{"version", taken->version},
               {"streams", std::to_string(taken->streams)},
               {"targets", std::to_string(taken->targets)},
               {"channel", taken->channel.value_or("-")}});
    log_channel_mismatch(taken->mismatch);
    (void)persist(core);
    // A changed configuration matters only to senders that exist; with none there is nothing to
    // restart.
    if (taken->restart &&
        core.sinks().with_senders([](const auto& sinks) { return !sinks.empty(); })) {
      log::info(kTarget, "streams, targets or credentials changed: restarting sinks");
      restart_sinks(core);
    }
    // Decided after the new configuration is in State and any restart is done, so the decision
    // works from the new values. No decision means nothing is executed.
    if (auto actions = decide(core, login_generation, &reconcile_decision)) execute(core, *actions);
    return true;
  });
  core.mark_dirty();
  return done.value_or(false);
}

// Handles the reply that nothing is new: the cached configuration is confirmed as current and
// checked against the asked-for channel. Returns false under the same generation rule as
// apply_config, and true even if nothing had to change.
bool settle_config(Core& core, std::uint64_t login_generation, std::uint64_t channel_generation) {
  struct Settled {
    bool changed = false;
    std::optional<ChannelMismatch> mismatch;
  };
  auto done = core.with_action([&]() -> bool {
    auto settled = core.with_state([&](State& s) -> std::optional<Settled> {
      if (s.login_generation != login_generation || s.channel_generation != channel_generation) {
        return std::nullopt;
      }
      // Both values are copied first because confirm_config clears them. Stale with "main" pending
      // gives changed = true; if neither was set, it stays false.
      const bool stale = s.config_stale;
      const auto pending = s.persisted.channel_pending;
      Settled out;
      out.mismatch = confirm_config(s, channel_slug(s.persisted.config));
      out.changed = stale != s.config_stale || pending != s.persisted.channel_pending;
      return out;
    });
    if (!settled) return false;
    log_channel_mismatch(settled->mismatch);
    // An unchanged state is neither saved nor decided on again, so repeated empty replies cost no
    // write.
    if (settled->changed) {
      (void)persist(core);
      if (auto actions = decide(core, login_generation, &reconcile_decision))
        execute(core, *actions);
      core.mark_dirty();
    }
    return true;
  });
  return done.value_or(false);
}

// Clears the stale mark and the pending channel whatever the outcome, so a mismatch is reported
// once and not asked about again. With "main" pending and "night" received it returns asked
// "main", got "night"; with no pending channel, none received or equal slugs it returns nullopt.
// It edits State directly, so call it inside with_state.
std::optional<ChannelMismatch> confirm_config(State& state,
                                              const std::optional<std::string>& channel) {
  state.config_stale = false;
  auto pending = std::exchange(state.persisted.channel_pending, std::nullopt);
  if (!pending || !channel || *channel == *pending) return std::nullopt;
  return ChannelMismatch{std::move(*pending), *channel};
}

}  // namespace korvale::engine::flows
