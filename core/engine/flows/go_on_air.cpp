// Going on air in cloud mode: the service decides which device of a radio is on air, so the
// engine asks it first and lets the role state act on the answer. When another device still
// holds the air the request ends successfully with the hand-over pending; the heartbeat then
// completes it.
#include <utility>

#include "core/engine/flows/config_fetch.hpp"
#include "core/engine/flows/go_on_air.hpp"
#include "core/engine/flows/standalone.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/decision.hpp"
#include "core/engine/kernel/service_call.hpp"
#include "core/log/log.hpp"
#include "core/util/scope_exit.hpp"

namespace korvale::engine::flows {

namespace {

using api::CoreError;

constexpr std::string_view kTarget = "core";

// Whether the configuration must be fetched before the checks can mean anything.
bool config_wanted(const State& s) {
  if (!s.persisted.config || !s.source_password) return true;
  return !s.channel_switching && (s.persisted.channel_pending || s.config_stale);
}

}  // namespace

asio::awaitable<std::expected<void, CoreError>> go_on_air(std::shared_ptr<Core> self) {
  if (!self->handle()) co_return std::unexpected(Core::stopped_error());
  const RuntimeHandle handle = *self->handle();
  const bool standalone = self->with_state([](const State& s) { return s.standalone(); });
  if (standalone) co_return co_await handle.run_blocking(core_step<&standalone_go_on_air>, self);

  struct Fetch {
    std::optional<std::string> token;
    std::uint64_t generation = 0;
  };
  auto fetch = self->with_state([](const State& s) {
    Fetch f;
    if (config_wanted(s) && s.token) {
      f.token = s.token;
      f.generation = s.login_generation;
    }
    return f;
  });
  if (fetch.token) {
    // What the fetch left in the state (configuration, backend status) is judged below.
    auto fetched = self->start_task(&flows::fetch_config, *fetch.token, fetch.generation);
    (void)co_await fetched.wait();
  }

  struct Ask {
    std::optional<CoreError> refused;
    ServiceLogin login;
    std::string device_id;
    std::uint64_t stamp = 0;
  };
  auto ask = self->with_state([](State& s) {
    Ask a;
    if (auto blocker = s.go_on_air_blocker()) {
      a.refused = s.blocker_error(*blocker);
      return a;
    }
    auto login = ServiceLogin::of(s);
    if (!login) {
      a.refused = CoreError(CoreError::Code::NotLoggedIn);
      return a;
    }
    a.login = std::move(*login);
    a.device_id = s.persisted.device_id.value_or(std::string());
    a.stamp = ++s.persisted.role_state.local_action_seq;
    ++s.go_on_air_inflight;
    return a;
  });
  if (ask.refused) co_return std::unexpected(std::move(*ask.refused));
  // The request counted above is lowered once, also when the task is destroyed while it is out.
  util::ScopeExit inflight([&core = *self] {
    core.with_state([](State& s) {
      if (s.go_on_air_inflight > 0) --s.go_on_air_inflight;
    });
  });

  const std::uint64_t generation = ask.login.generation;
  auto answer = co_await call_service(self, std::move(ask.login), "go-on-air",
                                      &backend::BackendClient::go_on_air);
  inflight.run();
  if (!answer.reply) co_return std::unexpected(std::move(answer.reply.error().error));
  if (answer.stale) co_return std::expected<void, CoreError>{};
  auto& reply = answer.reply;

  const bool granted = reply->ownership.grants(ask.device_id);
  log::with(log::Level::info, kTarget, "go on air requested",
            {{"granted", granted ? "true" : "false"}});
  Decider decider = [stamp = ask.stamp, granted](role::RoleState& role_state,
                                                 const role::Facts& facts) {
    auto decision = role_state.on_go_on_air_ok(stamp, granted, facts);
    if (!granted && !decision.actions.empty()) {
      decision.logs.push_back(
          {log::Level::info,
           std::string(kTarget),
           "handover pending: waiting for the backend to put this device on air",
           {}});
    }
    return decision;
  };
  const std::optional<std::uint64_t> login = generation;
  const std::optional<std::uint64_t> no_stamp;  // the role state judges the stamp itself
  const Driven driven =
      co_await handle.run_blocking(core_step<&drive_in>, self, login, no_stamp, std::move(decider));
  if (driven == Driven::decided) {
    // A storage error stays until a save succeeds.
    self->with_state([](State& s) {
      if (s.last_error && s.last_error->code() != CoreError::Code::Storage) s.last_error.reset();
    });
    self->mark_dirty();
  }
  co_return std::expected<void, CoreError>{};
}

}  // namespace korvale::engine::flows
