// Standalone mode: going on air to the user's own servers, keeping the senders in line with the
// profiles, and the connection test of one profile.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>

#include "core/api/connection_check.hpp"
#include "core/engine/flows/profiles.hpp"
#include "core/engine/flows/standalone.hpp"
#include "core/engine/kernel/action_result.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/executor.hpp"
#include "core/engine/sinks/specs.hpp"
#include "core/icecast/classify.hpp"
#include "core/log/log.hpp"

namespace korvale::engine::flows {
namespace {

using api::CoreError;
using api::ServerProfile;
using Code = CoreError::Code;

constexpr std::string_view kTarget = "core";

// The steady clock never jumps back when the wall clock is set, so with an earlier start the
// unsigned cast cannot wrap. Fractions are cut off: 1999.9 ms gives 1999.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  const auto elapsed = std::chrono::steady_clock::now() - since;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Keeps the order of the specs, one fingerprint for each, duplicates included.
std::vector<std::uint64_t> fingerprints_of(const std::vector<icecast::SinkSpec>& specs) {
  std::vector<std::uint64_t> out;
  out.reserve(specs.size());
  for (const auto& spec : specs) out.push_back(spec.fingerprint);
  return out;
}

// What the connection test needs of the state: whether the profile streams right now, and the
// password to try.
struct TestLookup {
  // Stays false unless the profile is saved exactly as given and the password to try is the stored
  // one.
  bool streaming = false;
  std::string password;
};

// One source login with the request, closed at once: the server's banner, or the failure
// sharpened by a second look at the port. Blocks; on the blocking pool.
std::expected<std::optional<std::string>, icecast::ConnectError> try_source_login(
    const Core& core, icecast::SourceRequest request) {
  // Nothing needs doing on the fresh socket, so the hook just lets the login go on.
  const icecast::OnConnect go_on = [](net::TcpStream&) { return icecast::HookAnswer::proceed; };
  auto opened = core.transport().open_detailed(request, go_on);
  // The request was not moved into the first attempt because the probe needs it again. What the
  // probe returns replaces the first error.
  if (!opened) return std::unexpected(core.transport().probe(request, std::move(opened.error())));
  std::move(opened->conn).abort();
  return std::move(opened->banner);
}

}  // namespace

// The checks and the change to on_air share one state lock, so the mode cannot change between
// them. The effects follow once that lock is released, but still inside the action. flatten folds
// the error of with_action itself and the one returned from the lambda into a single result.
std::expected<void, CoreError> standalone_go_on_air(Core& core) {
  return flatten(core.with_action([&]() -> std::expected<void, CoreError> {
    auto refused = core.with_state([](State& s) -> std::optional<CoreError> {
      if (!s.standalone()) return CoreError(Code::Other, "the mode changed meanwhile");
      if (auto blocker = s.go_on_air_blocker()) return s.blocker_error(*blocker);
      s.persisted.standalone.on_air = true;
      ++s.persisted.role_state.local_action_seq;
      // A new start clears an old error, except a storage error, which going on air does not
      // settle.
      if (s.last_error && s.last_error->code() != Code::Storage) s.last_error.reset();
      return std::nullopt;
    });
    if (refused) return std::unexpected(std::move(*refused));
    log::info(kTarget, "on air (standalone)");
    execute(core, {role::Persist{}, role::StartSinks{.take = false}});
    return {};
  }));
}

// Works in three steps: compare under the state lock, stop and prepare senders without it, then
// take the lock again to hand the new set over. Off air, in maintenance, while stopping or in
// another mode it does nothing.
void sync_standalone_sinks(Core& core) {
  if (core.passive()) return;
  struct Sync {
    std::vector<icecast::SinkSpec> specs;  // of the senders to add
    std::vector<std::uint64_t> wanted;
    SinkSet::Unwanted unwanted;
  };
  // What changes is decided under the state lock; nothing is made while it is held.
  auto sync = core.with_state([&](const State& s) -> std::optional<Sync> {
    if (core.stopping() || !s.standalone() || !s.persisted.standalone.on_air || s.maintenance) {
      return std::nullopt;
    }
    std::vector<icecast::SinkSpec> specs = standalone_specs(core, s);
    // Must be taken before the specs are thinned out, as the final sync needs the kept senders
    // too. With wanted A, B, C and kept A, B, specs shrinks to C while wanted still lists all
    // three.
    std::vector<std::uint64_t> wanted = fingerprints_of(specs);
    auto unwanted = core.sinks().take_unwanted(wanted);
    // No value means the sinks already match, so the whole sync ends without a log line or a dirty
    // mark.
    if (!unwanted) return std::nullopt;
    std::erase_if(specs, [&](const icecast::SinkSpec& spec) {
      return std::ranges::find(unwanted->kept, spec.fingerprint) != unwanted->kept.end();
    });
    return Sync{std::move(specs), std::move(wanted), std::move(*unwanted)};
  });
  if (!sync) return;
  const std::size_t removed = sync->unwanted.stopped.size();
  core.sinks().stop(std::move(sync->unwanted.stopped));

  // The encoders and the new senders' threads, with no lock held.
  const std::size_t added = sync->specs.size();
  auto prepared = core.sinks().prepare(sync->unwanted.kept_bitrates, std::move(sync->specs));
  // Counted before prepared is moved away below: 2 kept and 1 started make 3 running.
  const std::size_t running = sync->unwanted.kept.size() + prepared.started.size();
  std::size_t encoders = 0;
  std::vector<std::string> failures;
  // The outputs are sent to the audio side under the same lock as the sync, so two syncs cannot
  // deliver theirs in the wrong order.
  core.with_state([&](State& s) {
    auto outputs = core.sinks().sync(std::move(prepared), sync->wanted);
    encoders = outputs.groups.size();
    if (core.audio()) core.audio()->send(audio::SetOutputs{std::move(outputs.groups)});
    // Written only on failure; a sync that goes well leaves an earlier error standing.
    if (outputs.error) s.last_error = std::move(outputs.error);
    failures = std::move(outputs.failures);
  });
  // Carried out of the lambda so that logging happens after the lock is released.
  for (const auto& failure : failures) log::error(kTarget, "{}", failure);
  log::with(log::Level::info, kTarget, "profiles changed: sinks synced",
            {{"sinks", std::to_string(running)},
             {"added", std::to_string(added)},
             {"removed", std::to_string(removed)},
             {"encoders", std::to_string(encoders)}});
  core.mark_dirty();
}

// Parameters are taken by value because the coroutine outlives the call; self keeps the core alive
// across the wait. A server that cannot be reached or refuses the login is still a result, with ok
// false. A CoreError means the test itself could not be carried out.
asio::awaitable<std::expected<api::ConnectionTest, CoreError>> test_connection(
    std::shared_ptr<Core> self, ServerProfile profile, std::optional<std::string> password) {
  const auto started = std::chrono::steady_clock::now();
  if (auto refused = api::refuse_before_connecting(profile)) co_return std::move(*refused);
  // Changes the profile in place, and has to come before the comparison with the saved profiles,
  // which looks for an equal one.
  if (auto cleaned = normalize_profile(profile); !cleaned) {
    co_return std::unexpected(std::move(cleaned.error()));
  }
  // The same refusal as saving: the password would go into the request unchanged.
  if (password) {
    if (auto allowed = check_profile_password(*password); !allowed) {
      co_return std::unexpected(std::move(allowed.error()));
    }
  }

  TestLookup lookup = self->with_state([&](const State& s) {
    std::optional<std::string> stored;
    if (auto found = s.profile_passwords.find(profile.id); found != s.profile_passwords.end()) {
      stored = found->second;
    }
    // Compares the whole profile, not just the id: with only the port edited this is false, and a
    // real login is tried.
    const bool saved_as_is =
        std::ranges::find(s.persisted.profiles, profile) != s.persisted.profiles.end();
    // No password given means the stored one is meant. One given while none is stored counts as
    // different.
    const bool same_password = !password || (stored && *stored == *password);
    TestLookup out{.password = password ? *password : stored.value_or("")};
    if (saved_as_is && same_password) {
      // An Icecast mount holds one source at a time, so a second login beside the running stream
      // would be turned away. The live connection is taken as the proof instead.
      out.streaming = self->sinks().with_senders([&](const std::vector<SinkPtr>& sinks) {
        return std::ranges::any_of(sinks, [&](const SinkPtr& sink) {
          return sink->spec().profile_id == profile.id && sink->is_connected();
        });
      });
    }
    return out;
  });
  if (lookup.streaming) co_return api::connected_on_air(elapsed_ms(started));
  if (!self->handle()) co_return std::unexpected(Core::stopped_error());

  icecast::SourceRequest request = profile_request(*self, profile, std::move(lookup.password));
  // Declared outside the try block so that it can be read afterwards; the value here is a
  // placeholder that a finished attempt overwrites.
  std::expected<std::optional<std::string>, icecast::ConnectError> attempt =
      std::unexpected(icecast::ConnectError::stopped());
  try {
    // The login blocks, so it runs on the pool while this coroutine is suspended.
    attempt = co_await self->handle()->run_blocking(core_step<&try_source_login>, self,
                                                    std::move(request));
  } catch (const std::exception& e) {
    co_return std::unexpected(
        CoreError(Code::Other, fmt::format("connection test failed: {}", e.what())));
  } catch (...) {
    co_return std::unexpected(
        CoreError(Code::Other, "connection test failed: the attempt ended abnormally"));
  }

  // Counts from the top of the function, so waiting for the pool and a probe after a failed login
  // are included.
  api::ConnectionTest result{.elapsed_ms = elapsed_ms(started)};
  if (attempt) {
    result.ok = true;
    result.server = std::move(*attempt);
  } else {
    const auto diagnosis = icecast::diagnose(attempt.error(), profile.kind);
    result.error_code = std::string(diagnosis.code);
    result.detail = diagnosis.detail;
    // A rejection means a server did answer, so its banner is passed on although the test failed.
    // Other failures leave the field empty.
    if (const auto& rejection = attempt.error().rejection()) result.server = rejection->banner;
  }
  // The kind serves as an index into its name table, so the names must stay in enumerator order.
  // The password is left out of the fields on purpose.
  log::with(
      log::Level::info, kTarget, "connection test",
      {{"kind", std::string(json_names(profile.kind)[static_cast<std::size_t>(profile.kind)])},
       {"host", profile.host},
       {"port", std::to_string(profile.port)},
       {"tls", profile.tls ? "true" : "false"},
       {"ok", result.ok ? "true" : "false"},
       {"code", result.error_code.value_or("")},
       {"elapsed_ms", std::to_string(result.elapsed_ms)}});
  co_return result;
}

}  // namespace korvale::engine::flows
