// Changes the user makes while the engine runs: the channel (asked of the service), the gain and
// the input (the service's settings in cloud mode, applied at once in standalone mode).
#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "core/engine/flows/changes.hpp"
#include "core/engine/flows/config_fetch.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/decision.hpp"
#include "core/engine/kernel/executor.hpp"
#include "core/engine/kernel/service_call.hpp"
#include "core/log/log.hpp"
#include "core/util/scope_exit.hpp"
#include "core/util/text.hpp"

namespace korvale::engine::flows {

namespace {

using api::CoreError;
using Code = CoreError::Code;

constexpr std::string_view kTarget = "core";

// The service refused the change itself; a time-out or a fault of its own decides nothing.
bool rejected(const backend::ApiError& error) {
  const auto* http = std::get_if<backend::ApiError::Http>(&error.failure);
  return http && http->status >= 400 && http->status <= 499 && http->status != 408;
}

// Lands a channel request: lowers its flag and raises the channel generation once more, so that
// a configuration fetched across the request is not taken over.
void land_channel_request(State& s) {
  s.channel_switching = false;
  ++s.channel_generation;
}

}  // namespace

asio::awaitable<std::expected<void, CoreError>> set_channel(std::shared_ptr<Core> self,
                                                            std::string slug) {
  std::string wanted(util::trim(slug));
  if (wanted.empty())
    co_return std::unexpected(CoreError(Code::InvalidInput, "a channel is required"));

  struct Asked {
    ServiceLogin login;
    std::optional<std::string> previous;
  };
  auto asked = self->with_state([&](State& s) -> std::expected<Asked, CoreError> {
    if (s.standalone()) {
      return std::unexpected(CoreError(
          Code::InvalidInput, "channels belong to a Korvale radio, not to your own servers"));
    }
    if (!s.token || !s.persisted.device_id) return std::unexpected(CoreError(Code::NotLoggedIn));
    // Outside standalone mode busy is exactly on air or in a hand-over of this device.
    if (s.busy() || s.go_on_air_inflight > 0 || s.channel_switching) {
      return std::unexpected(CoreError(Code::ChannelChangeOnAir));
    }
    s.channel_switching = true;
    ++s.channel_generation;
    auto previous = std::exchange(s.persisted.channel_pending, wanted);
    return Asked{*ServiceLogin::of(s), std::move(previous)};
  });
  if (!asked) co_return std::unexpected(std::move(asked.error()));
  // A request that never lands in the section deciding on its reply (the runtime stopped)
  // still lands when the flow ends.
  util::ScopeExit request([self] { self->with_state(land_channel_request); });

  const auto& handle = *self->handle();
  auto saved = co_await handle.run_blocking(core_step<&persist>, self);
  if (!saved) {
    log::warn(kTarget, "the pending channel change could not be saved ({}): going ahead",
              api::to_string(saved.error()));
  }
  self->mark_dirty();

  // The request lands in the section that decides on its reply; a stale one when it ends.
  bool refused = false;
  auto take = [&](State& s, const auto& reply) {
    request.dismiss();
    land_channel_request(s);
    refused = !reply && rejected(reply.error().api);
    if (refused) {
      s.persisted.channel_pending = asked->previous;
    } else {
      s.config_due = true;
      if (reply) s.programme.reset();
    }
  };
  auto answer = co_await call_service_taking(self, asked->login, "channel", take,
                                             &backend::BackendClient::set_channel, wanted);
  auto& reply = answer.reply;
  if (answer.stale) {
    if (!reply) co_return std::unexpected(std::move(reply.error().error));
    co_return std::expected<void, CoreError>{};
  }

  (void)co_await handle.run_blocking(core_step<&persist>, self);
  std::expected<void, CoreError> result;
  if (!reply) {
    result = std::unexpected(std::move(reply.error().error));
  } else {
    // The channel itself is learnt from the configuration, not from this reply.
    log::with(log::Level::info, kTarget, "channel change accepted",
              {{"channel", reply->channel.slug}, {"config", reply->config_version.value_or("-")}});
  }

  if (!refused) {
    if (self->passive()) {
      auto fetch =
          self->start_task(&flows::fetch_config, asked->login.token, asked->login.generation);
      auto fetched = co_await fetch.wait();
      std::optional<std::string> failure;
      if (!fetched) {
        failure = fetched.error().message();
      } else if (!*fetched) {
        failure = api::to_string(fetched->error());
      }
      if (failure) {
        log::warn(kTarget, "the channel's config is not here yet ({}): the next run fetches it",
                  *failure);
      }
    } else {
      self->wake()->notify();
    }
  }
  (void)co_await handle.run_blocking(core_step<&reconcile_in>, self, asked->login.generation);
  self->mark_dirty();
  co_return result;
}

asio::awaitable<std::expected<void, CoreError>> set_gain_db(std::shared_ptr<Core> self,
                                                            float gain_db) {
  if (!std::isfinite(gain_db) || gain_db < backend::kMinGainDb || gain_db > backend::kMaxGainDb) {
    co_return std::unexpected(
        CoreError(Code::InvalidInput, fmt::format("gain must be between {} and {} dB",
                                                  backend::kMinGainDb, backend::kMaxGainDb)));
  }
  std::vector<role::Action> change{role::SetGain{gain_db}, role::Persist{}};
  const auto& handle = *self->handle();
  auto local = co_await handle.run_blocking(core_step<&apply_locally>, self, std::move(change));
  if (!local) co_return std::unexpected(std::move(local.error()));
  if (*local) co_return std::expected<void, CoreError>{};
  std::optional<float> gain(gain_db);
  std::optional<backend::InputChange> no_input;
  co_return co_await post_desired(self, gain, std::move(no_input));
}

asio::awaitable<std::expected<void, CoreError>> set_input_device(
    std::shared_ptr<Core> self, std::optional<std::string> device) {
  std::vector<role::Action> change{role::SetInput{device}, role::Persist{}};
  const auto& handle = *self->handle();
  auto local = co_await handle.run_blocking(core_step<&apply_locally>, self, std::move(change));
  if (!local) co_return std::unexpected(std::move(local.error()));
  if (*local) co_return std::expected<void, CoreError>{};
  std::optional<float> no_gain;
  std::optional<backend::InputChange> input(std::in_place, std::move(device));
  co_return co_await post_desired(self, no_gain, std::move(input));
}

std::expected<bool, CoreError> apply_locally(Core& core, std::vector<role::Action> change) {
  return core.with_action([&] {
    const bool standalone = core.with_state([](const State& s) { return s.standalone(); });
    if (standalone) execute(core, change);
    return standalone;
  });
}

asio::awaitable<std::expected<void, CoreError>> post_desired(
    std::shared_ptr<Core> self, std::optional<float> gain_db,
    std::optional<backend::InputChange> input) {
  auto login = self->with_state([](const State& s) { return ServiceLogin::of(s); });
  if (!login) co_return std::unexpected(CoreError(Code::NotLoggedIn));

  const auto& handle = *self->handle();
  const std::uint64_t generation = login->generation;
  // A failure is recorded only for the login it was made under: after a logout the old token's
  // refusal says nothing about the new identity.
  auto answer =
      co_await call_service(self, std::move(*login), "desired",
                            &backend::BackendClient::set_desired, gain_db, std::move(input));
  if (!answer.reply) co_return std::unexpected(std::move(answer.reply.error().error));
  if (answer.stale) co_return std::expected<void, CoreError>{};
  auto& reply = answer.reply;
  Decider apply = [rev = reply->desired_rev, desired = std::move(reply->desired)](
                      role::RoleState& role_state, const role::Facts& facts) {
    return role_state.apply_desired(rev, desired, facts);
  };
  std::optional<std::uint64_t> current = generation;
  std::optional<std::uint64_t> no_stamp;
  (void)co_await handle.run_blocking(core_step<&drive_in>, self, current, no_stamp,
                                     std::move(apply));
  co_return std::expected<void, CoreError>{};
}

}  // namespace korvale::engine::flows
