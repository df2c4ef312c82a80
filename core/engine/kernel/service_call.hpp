#pragma once
// One request to the broadcasting service, the way every engine flow makes it: the request runs
// on the blocking pool, then one state section decides whether the answer still belongs to the
// current login and, when it does, records it in the backend status (and lets the caller take
// the reply over in the same section). The lines of what was recorded are logged after it.
#include <asio/awaitable.hpp>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/api/backend_status.hpp"
#include "core/api/core_error.hpp"
#include "core/backend/api_error.hpp"
#include "core/backend/backend_client.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/state.hpp"
#include "core/engine/timing.hpp"

namespace korvale::engine {

// The login a request is made under: its token goes into the request and its generation decides
// whether the answer still counts. Copied under the state lock, together with whatever else the
// caller reads of the state for the request.
struct ServiceLogin {
  std::string token;
  std::uint64_t generation = 0;

  // The current login, or none when the device is not logged in.
  static std::optional<ServiceLogin> of(const State& s) {
    if (!s.token) return std::nullopt;
    return ServiceLogin{*s.token, s.login_generation};
  }
};

// The login request itself: made without a token and under no login, so every answer counts.
// A refusal (bad credentials, say) is the service's answer: it marks the service reachable and
// only an outage is recorded as a failure.
struct Anonymous {};
inline constexpr Anonymous kAnonymous{};

// A failed request as the engine answers it: converted before any lock is taken.
struct ServiceFailure {
  backend::ApiError api;  // as the client reported it
  api::FailureKind kind = api::FailureKind::Other;
  api::CoreError error;                // what the engine answers
  std::chrono::milliseconds retry{0};  // when a periodic caller tries again

  ServiceFailure(backend::ApiError failure, const Timing& timing);
};

// What a request came back with. `stale`: it was made under a login that is no longer the
// current one; nothing of it was recorded and the line saying so is logged.
template <class T>
struct ServiceAnswer {
  std::expected<T, ServiceFailure> reply;
  bool stale = false;
};

namespace service {

// Which failures go into the backend status.
enum class Recording { failures, outages_only };

// What one state section made of an answer, for the lines logged after it.
struct Recorded {
  bool stale = false;
  bool reachable_again = false;  // the service answers again after an outage shown
  enum class Line { none, revoked, unreachable, other } line = Line::none;
};

// Under the caller's state lock: a good answer (no `failure`) or a failed one at `now`.
Recorded record(State& s, const ServiceFailure* failure, Recording recording, std::string_view now);
// After the state section: the stale line (with `what`, the request's name), the reachability
// and failure lines; marks the snapshot dirty for anything recorded.
void report(Core& core, const Recorded& recorded, std::string_view what,
            const ServiceFailure* failure);
// The time recorded with an answer.
std::string now();

// Decides on an answer in one state section: none of it for a stale one (`generation` given and
// no longer current); else it is recorded and `take` runs on the state and the answer.
template <class T, class Take>
ServiceAnswer<T> settle(Core& core, std::optional<std::uint64_t> generation, std::string_view what,
                        Recording recording, std::expected<T, backend::ApiError> reply,
                        Take& take) {
  ServiceAnswer<T> answer{
      reply ? std::expected<T, ServiceFailure>(std::move(*reply))
            : std::expected<T, ServiceFailure>(
                  std::unexpect, ServiceFailure(std::move(reply.error()), core.timing()))};
  const ServiceFailure* failure = answer.reply ? nullptr : &answer.reply.error();
  const auto at = now();
  const Recorded recorded = core.with_state([&](State& s) {
    if (generation && *generation != s.login_generation) return Recorded{.stale = true};
    const Recorded r = record(s, failure, recording, at);
    take(s, std::as_const(answer.reply));
    return r;
  });
  answer.stale = recorded.stale;
  report(core, recorded, what, failure);
  return answer;
}

// Takes nothing over.
struct NoTake {
  template <class Answer>
  void operator()(State&, const Answer&) const {}
};

template <class Fn, class... Args>
using Reply = typename std::invoke_result_t<Fn, const backend::BackendClient&, std::string_view,
                                            const Args&...>::value_type;
template <class Fn, class... Args>
using AnonymousReply =
    typename std::invoke_result_t<Fn, const backend::BackendClient&, const Args&...>::value_type;

}  // namespace service

// The requests of the engine's flows are recorded by call_service; these record an answer got
// otherwise. Each takes the state lock.
// A failed service request as the engine answers it, and when a periodic caller tries again.
struct ApiFailure {
  api::CoreError error;
  std::chrono::milliseconds retry;
};
// After a good reply of the service.
void mark_reachable(Core& core);
// After a failed request made under `login_generation` (none: always current). Records the
// failure unless that login is no longer the current one.
ApiFailure on_api_error_in(Core& core, std::optional<std::uint64_t> login_generation,
                           backend::ApiError error);
ApiFailure on_api_error(Core& core, backend::ApiError error);

// Makes the request `fn(client, token, args...)` on the blocking pool under `login` and decides
// on its answer in one state section: the answer of a login that is no longer the current one is
// dropped ("<what> reply of a previous login dropped"); any other is recorded (reachability or
// the failure) and handed to `take(State&, const std::expected<T, ServiceFailure>&)` under the
// same lock. `take` must neither wait nor take another lock than the sinks lock.
// (GCC 12: name a login made for the call before the co_await, never `ServiceLogin{...}` in it.)
template <class Take, class Fn, class... Args>
asio::awaitable<ServiceAnswer<service::Reply<Fn, Args...>>> call_service_taking(
    std::shared_ptr<Core> self, ServiceLogin login, std::string_view what, Take take, Fn fn,
    Args... args) {
  const RuntimeHandle handle = *self->handle();
  auto request = [self, token = std::move(login.token), fn, ... args = std::move(args)] {
    return std::invoke(fn, self->backend_client(), std::string_view(token), args...);
  };
  auto reply = co_await handle.run_blocking(std::move(request));
  co_return service::settle(*self, login.generation, what, service::Recording::failures,
                            std::move(reply), take);
}

template <class Fn, class... Args>
asio::awaitable<ServiceAnswer<service::Reply<Fn, Args...>>> call_service(std::shared_ptr<Core> self,
                                                                         ServiceLogin login,
                                                                         std::string_view what,
                                                                         Fn fn, Args... args) {
  return call_service_taking(std::move(self), std::move(login), what, service::NoTake{}, fn,
                             std::move(args)...);
}

// The login request: `fn(client, args...)`, never stale.
template <class Fn, class... Args>
asio::awaitable<ServiceAnswer<service::AnonymousReply<Fn, Args...>>> call_service(
    std::shared_ptr<Core> self, Anonymous, std::string_view what, Fn fn, Args... args) {
  const RuntimeHandle handle = *self->handle();
  auto request = [self, fn, ... args = std::move(args)] {
    return std::invoke(fn, self->backend_client(), args...);
  };
  auto reply = co_await handle.run_blocking(std::move(request));
  service::NoTake take;
  co_return service::settle(*self, std::nullopt, what, service::Recording::outages_only,
                            std::move(reply), take);
}

}  // namespace korvale::engine
