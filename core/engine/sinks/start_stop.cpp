// The senders of the running engine: started, stopped and restarted by the actions.
#include <string>
#include <utility>
#include <vector>

#include "core/engine/kernel/core.hpp"
#include "core/engine/sinks/specs.hpp"
#include "core/log/log.hpp"

namespace korvale::engine {
namespace {

constexpr std::string_view kTarget = "core";

std::string_view flag(bool value) { return value ? "true" : "false"; }

}  // namespace

void Core::start_sinks(bool take) {
  if (passive_) return;
  struct Skipped {
    api::Role role;
    bool local_stop;
    bool maintenance;
  };
  std::optional<Skipped> skipped;
  std::optional<api::CoreError> refused;
  bool standalone = false;
  // The specs under the state lock; nothing is made while it is held.
  auto wanted_specs = with_state([&](State& s) -> std::optional<std::vector<icecast::SinkSpec>> {
    standalone = s.standalone();
    const auto& role_state = s.persisted.role_state;
    const bool wanted =
        !stopping() && !s.maintenance &&
        (standalone ? s.persisted.standalone.on_air
                    : role_state.role == api::Role::OnAir && !role_state.local_stop);
    if (!wanted) {
      skipped = Skipped{s.role(), !standalone && role_state.local_stop, s.maintenance};
      return std::nullopt;
    }
    std::vector<icecast::SinkSpec> specs;
    if (standalone) {
      specs = standalone_specs(*this, s);
    } else {
      auto built = build_specs(*this, s, take);
      if (!built) {
        refused = built.error();
        s.last_error = std::move(built.error());
        return std::nullopt;
      }
      specs = std::move(*built);
    }
    // A start never adds to running senders; the standalone sync does that.
    if (!sinks_.empty()) return std::nullopt;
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
    mark_dirty();
    return;
  }
  if (!wanted_specs) return;

  // The encoders and the sender threads, with no lock held.
  auto prepared = sinks_.prepare({}, std::move(*wanted_specs));
  const std::size_t senders = prepared.started.size();
  std::vector<std::string> failures;
  std::size_t encoders = 0;
  const bool started = with_state([&](State& s) {
    auto outputs = sinks_.start(prepared);
    // The callers hold the action lock, so only a start outside of it finds senders here.
    if (!outputs) return false;
    encoders = outputs->groups.size();
    if (audio_) audio_->send(audio::SetOutputs{std::move(outputs->groups)});
    s.take_ack_nudged = false;
    if (outputs->error) s.last_error = std::move(outputs->error);
    failures = std::move(outputs->failures);
    return true;
  });
  if (!started) {
    sinks_.stop(std::move(prepared.started));
    return;
  }
  for (const auto& failure : failures) log::error(kTarget, "{}", failure);
  log::with(log::Level::info, kTarget, "on air: sinks started",
            {{"sinks", std::to_string(senders)},
             {"encoders", std::to_string(encoders)},
             {"take", std::string(flag(take))},
             {"standalone", std::string(flag(standalone))}});
  // Also with no sender started: every stop releases it, so every start past the check holds it.
  take_inhibitor();
  mark_dirty();
}

void Core::stop_sinks() {
  std::vector<SinkPtr> sinks = sinks_.take_all();
  if (sinks.empty()) {
    release_inhibitor();
    return;
  }
  const std::size_t count = sinks.size();
  // The senders end their connections on the signal; waiting for their threads is left to a
  // thread of its own so that no caller waits on a slow server.
  sinks_.stop(std::move(sinks));
  if (audio_) audio_->send(audio::SetOutputs{});
  release_inhibitor();
  log::with(log::Level::info, kTarget, "sinks stopped", {{"sinks", std::to_string(count)}});
  mark_dirty();
}

void Core::restart_sinks() {
  stop_sinks();
  const bool take = with_state([](const State& s) { return s.persisted.role_state.take(); });
  start_sinks(take);
}

}  // namespace korvale::engine
