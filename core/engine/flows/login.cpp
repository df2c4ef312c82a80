// The device identity at the service: login, the identity replacement and logout. Both keep the
// user's local settings and refuse while the device is on air or in a hand-over.
#include <utility>

#include "core/engine/flows/config_fetch.hpp"
#include "core/engine/flows/login.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/secret_keys.hpp"
#include "core/engine/kernel/service_call.hpp"
#include "core/engine/sinks/start_stop.hpp"
#include "core/log/log.hpp"
#include "core/util/text.hpp"

namespace korvale::engine::flows {

namespace {

using api::CoreError;
using Code = CoreError::Code;

constexpr std::string_view kTarget = "core";

// A fresh saved state for another identity (or none), keeping what belongs to the user.
state::PersistedState identity_changed(const state::PersistedState& old) {
  state::PersistedState fresh;
  fresh.role_state = old.role_state;
  fresh.role_state.reset_for_new_device();
  fresh.gain_db = old.gain_db;
  fresh.input_device = old.input_device;
  fresh.manual_title = old.manual_title;
  fresh.nowplaying_file = old.nowplaying_file;
  fresh.loudness = old.loudness;
  fresh.keep_local_settings(old);
  return fresh;
}

// What every identity change clears in the runtime state.
void forget_identity(State& s) {
  ++s.login_generation;
  s.source_password.reset();
  s.programme.reset();
  s.backend.revoked = false;
  s.update_required = false;
  s.config_error.reset();
  s.pushed_titles.clear();
  s.push_failures.clear();
}

}  // namespace

asio::awaitable<std::expected<api::LoginOutcome, CoreError>> login(
    std::shared_ptr<Core> self, std::string username, std::string password,
    std::optional<std::string> radio) {
  std::string name(util::trim(username));
  if (name.empty() || password.empty()) {
    co_return std::unexpected(CoreError(Code::InvalidInput, "username and password are required"));
  }
  if (self->stopping()) co_return std::unexpected(Core::stopped_error());
  if (self->busy()) co_return std::unexpected(CoreError(Code::OnAir));

  backend::LoginRequest request{.username = std::move(name),
                                .password = std::move(password),
                                .radio = std::move(radio),
                                .device_name = self->options().device_name,
                                .os = self->options().os,
                                .app_version = self->options().app_version};
  const auto& handle = *self->handle();
  // The client already turned every 401 into bad credentials; a refusal is still an answer.
  auto answer = co_await call_service(self, kAnonymous, "login", &backend::BackendClient::login,
                                      std::move(request));
  if (!answer.reply) co_return std::unexpected(std::move(answer.reply.error().error));
  auto& reply = answer.reply;
  if (auto* choose = std::get_if<backend::LoginResult::ChooseRadio>(&reply->outcome)) {
    co_return api::LoginOutcome{api::LoginOutcome::ChooseRadio{std::move(choose->radios)}};
  }
  auto& in = std::get<backend::LoginResult::LoggedIn>(reply->outcome);
  auto generation = co_await handle.run_blocking(core_step<&replace_identity>, self, in.device_id,
                                                 in.token, in.radio);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  log::with(log::Level::info, kTarget, "logged in (device on standby)",
            {{"radio", in.radio.codename}, {"device", in.device_id}});

  // The login stands even when no configuration comes: the fetch records its own failure.
  auto fetched = self->start_task(&flows::fetch_config, std::move(in.token), *generation);
  co_await fetched.wait();
  if (!self->passive()) self->wake()->notify();
  self->mark_dirty();
  co_return api::LoginOutcome{api::LoginOutcome::LoggedIn{std::move(in.radio), in.device_id}};
}

std::expected<std::uint64_t, CoreError> replace_identity(Core& core, std::string device_id,
                                                         std::string token, api::RadioRef radio) {
  std::optional<std::string> storage_failure;
  auto done = core.with_action([&]() -> std::expected<std::uint64_t, CoreError> {
    if (core.busy()) return std::unexpected(CoreError(Code::OnAir));
    // The token first: when it cannot be stored the old identity stays whole, its source
    // password included.
    auto stored = core.secrets().with([&](secrets::SecretStore& store) {
      auto written = store.set(kDeviceTokenKey, token);
      if (written) store.remove(kSourcePasswordKey);
      return written;
    });
    if (!stored) return std::unexpected(CoreError(Code::Storage, stored.error()));
    stop_sinks(core);
    auto generation = core.with_state([&](State& s) {
      auto fresh = identity_changed(s.persisted);
      fresh.backend_url = core.options().backend_url;
      fresh.device_id = std::move(device_id);
      fresh.radio = std::move(radio);
      if (!fresh.mode) fresh.mode = api::Mode::Korvale;
      s.persisted = std::move(fresh);
      forget_identity(s);
      s.token = std::move(token);
      s.last_error.reset();
      s.config_due = true;
      s.take_ack_nudged = false;
      return s.login_generation;
    });
    (void)persist(core);
    return generation;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  core.mark_dirty();
  return std::move(*done);
}

asio::awaitable<std::expected<void, CoreError>> logout(std::shared_ptr<Core> self) {
  if (self->stopping()) co_return std::unexpected(Core::stopped_error());
  struct Start {
    bool busy;
    std::optional<std::string> token;
  };
  // A go-on-air on its way counts as busy: its reply would put a logged-out device on air.
  auto start = self->with_state([](const State& s) {
    return Start{s.busy() || s.go_on_air_inflight > 0, s.token};
  });
  if (start.busy) co_return std::unexpected(CoreError(Code::OnAir));

  std::optional<CoreError> remembered;
  if (start.token) {
    const auto& handle = *self->handle();
    auto revoked = co_await handle.run_blocking(&backend::BackendClient::logout,
                                                self->backend_client(), *start.token);
    if (!revoked) {
      const auto& failure = revoked.error().failure;
      const auto* http = std::get_if<backend::ApiError::Http>(&failure);
      if (std::holds_alternative<backend::ApiError::Transport>(failure)) {
        remembered = CoreError(Code::BackendUnreachable,
                               "logged out locally; Korvale was unreachable to revoke the token");
      } else if (!http || http->status != 401) {
        log::warn(kTarget, "logout: {}", backend::to_string(revoked.error()));
      }
    }
    // Any answer at all means the service was there.
    if (revoked || !std::holds_alternative<backend::ApiError::Transport>(revoked.error().failure)) {
      mark_reachable(*self);
    }
  }
  const auto& handle = *self->handle();
  auto local =
      co_await handle.run_blocking(core_step<&forget_locally>, self, std::move(remembered));
  if (!local) co_return std::unexpected(std::move(local.error()));
  co_return std::expected<void, CoreError>{};
}

std::expected<void, CoreError> forget_locally(Core& core, std::optional<CoreError> remembered) {
  bool went_on_air = false;
  auto done = core.with_action([&] {
    // A go-on-air that won the race while the revocation was on its way: the token is gone at
    // the service already, so the local logout still goes through.
    went_on_air = core.busy();
    stop_sinks(core);
    core.with_state([&](State& s) {
      auto fresh = identity_changed(s.persisted);
      s.persisted = std::move(fresh);
      forget_identity(s);
      s.token.reset();
      if (remembered) s.last_error = std::move(remembered);
    });
    (void)persist(core);
  });
  if (!done) return done;
  if (went_on_air) log::warn(kTarget, "went on air during the logout: logged out all the same");
  core.secrets().with([](secrets::SecretStore& store) {
    store.remove(kDeviceTokenKey);
    store.remove(kSourcePasswordKey);
  });
  log::info(kTarget, "logged out");
  core.mark_dirty();
  return {};
}

}  // namespace korvale::engine::flows
