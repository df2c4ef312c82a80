// The senders of the running engine: started, stopped and restarted by the actions.
#include <string>
#include <utility>
#include <vector>

#include "core/engine/sinks/start_stop.hpp"

#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/inhibitor.hpp"
#include "core/engine/sinks/specs.hpp"
#include "core/log/log.hpp"

namespace korvale::engine {
namespace {

constexpr std::string_view kTarget = "core";

std::string_view flag(bool value) { return value ? "true" : "false"; }

}  // namespace

void start_sinks(Core& core, bool take) {
  if (core.passive()) return;
  struct Skipped {
    api::Role role;
    bool local_stop;
    bool maintenance;
  };
  std::optional<Skipped> skipped;
  std::optional<api::CoreError> refused;
  bool standalone = false;
  // The specs under the state lock; nothing is made while it is held.
  auto wanted_specs =
      core.with_state([&](State& s) -> std::optional<std::vector<icecast::SinkSpec>> {
        standalone = s.standalone();
        const auto& role_state = s.persisted.role_state;
        const bool wanted =
            !core.stopping() && !s.maintenance &&
            (standalone ? s.persisted.standalone.on_air
                        : role_state.role == api::Role::OnAir && !role_state.local_stop);
        if (!wanted) {
          skipped = Skipped{s.role(), !standalone && role_state.local_stop, s.maintenance};
          return std::nullopt;
        }
        std::vector<icecast::SinkSpec> specs;
        if (standalone) {
          specs = standalone_specs(core, s);
        } else {
          auto built = build_specs(core, s, take);
          if (!built) {
            refused = built.error();
            s.last_error = std::move(built.error());
            return std::nullopt;
          }
          specs = std::move(*built);
        }
        // A start never adds to running senders; the standalone sync does that.
        if (!core.sinks().empty()) return std::nullopt;
        return specs;
      });

  if (skipped) {
    log::with(log::Level::info, kTarget, "superseded start skipped",
              {{"role", std::string(api::log_name(skipped->role))},
               {"local_stop", std::string(flag(skipped->local_stop))},
               {"maintenance", std::string(flag(skipped->maintenance))}});
    return;
  }
  if (refused) {
    log::warn(kTarget, "cannot go on air: {}", api::to_string(*refused));
    core.mark_dirty();
    return;
  }
  if (!wanted_specs) return;

  // The encoders and the sender threads, with no lock held.
  auto prepared = core.sinks().prepare({}, std::move(*wanted_specs));
  const std::size_t senders = prepared.started.size();
  std::vector<std::string> failures;
  std::size_t encoders = 0;
  const bool started = core.with_state([&](State& s) {
    auto outputs = core.sinks().start(prepared);
    // The callers hold the action lock, so only a start outside of it finds senders here.
    if (!outputs) return false;
    encoders = outputs->groups.size();
    if (core.audio()) core.audio()->send(audio::SetOutputs{std::move(outputs->groups)});
    s.take_ack_nudged = false;
    if (outputs->error) s.last_error = std::move(outputs->error);
    failures = std::move(outputs->failures);
    return true;
  });
  if (!started) {
    core.sinks().stop(std::move(prepared.started));
    return;
  }
  for (const auto& failure : failures) log::error(kTarget, "{}", failure);
  log::with(log::Level::info, kTarget, "on air: sinks started",
            {{"sinks", std::to_string(senders)},
             {"encoders", std::to_string(encoders)},
             {"take", std::string(flag(take))},
             {"standalone", std::string(flag(standalone))}});
  // Also with no sender started: every stop releases it, so every start past the check holds it.
  core.inhibitor().take();
  core.mark_dirty();
}

void stop_sinks(Core& core) {
  std::vector<SinkPtr> sinks = core.sinks().take_all();
  if (sinks.empty()) {
    core.inhibitor().release();
    return;
  }
  const std::size_t count = sinks.size();
  // The senders end their connections on the signal; waiting for their threads is left to a
  // thread of its own so that no caller waits on a slow server.
  core.sinks().stop(std::move(sinks));
  if (core.audio()) core.audio()->send(audio::SetOutputs{});
  core.inhibitor().release();
  log::with(log::Level::info, kTarget, "sinks stopped", {{"sinks", std::to_string(count)}});
  core.mark_dirty();
}

void restart_sinks(Core& core) {
  stop_sinks(core);
  const bool take = core.with_state([](const State& s) { return s.persisted.role_state.take(); });
  start_sinks(core, take);
}

}  // namespace korvale::engine
