#include "core/engine/kernel/executor.hpp"

#include <utility>
#include <variant>

#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/persist.hpp"
#include "core/engine/sinks/start_stop.hpp"
#include "core/log/log.hpp"

namespace korvale::engine {
namespace {

constexpr std::string_view kTarget = "core";

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

void run_actions(std::span<const role::Action> actions, ActionSteps& steps) {
  bool save_pending = false;
  auto flush = [&] {
    if (std::exchange(save_pending, false)) steps.save();
  };
  for (const auto& action : actions) {
    std::visit(Overload{
                   [&](const role::Persist&) { save_pending = true; },
                   [&](const role::StopSinks&) {
                     flush();
                     steps.stop_sinks();
                   },
                   [&](const role::StartSinks& a) {
                     flush();
                     steps.start_sinks(a.take);
                   },
                   [&](const role::SetGain& a) { steps.set_gain(a.gain_db); },
                   [&](const role::SetInput& a) { steps.set_input(a.device); },
                   [&](const role::Restart&) {
                     flush();
                     steps.restart();
                   },
                   [&](const role::HeartbeatNow&) {
                     flush();
                     steps.heartbeat_now();
                   },
                   [&](const role::Notice& a) { steps.notice(a.error); },
               },
               action);
  }
  flush();
}

void execute(Core& core, const std::vector<role::Action>& actions) {
  if (actions.empty()) return;
  log::with(log::Level::debug, kTarget, "actions", {{"actions", role::debug_string(actions)}});

  // Each step takes the state lock only around its own read or update, never across a call
  // into the audio engine, the senders or a save.
  class CoreSteps final : public ActionSteps {
   public:
    explicit CoreSteps(Core& core) : core_(core) {}

    // A failed save is logged, shown and retried by persist; the list goes on regardless.
    void save() override { (void)persist(core_); }
    void stop_sinks() override { engine::stop_sinks(core_); }
    void start_sinks(bool take) override { engine::start_sinks(core_, take); }
    void set_gain(float gain_db) override {
      core_.with_state([&](State& s) { s.persisted.gain_db = gain_db; });
      if (core_.audio()) core_.audio()->send(audio::SetGain{gain_db});
    }
    void set_input(const std::optional<std::string>& device) override {
      // The audio engine reports the switch and the publisher saves the input it then holds; a
      // pinned input stays in use and the choice waits until the pin is lifted. Sent under the
      // state lock (a queue push), so that a pin made at the same moment is never overtaken.
      core_.with_state([&](State& s) {
        if (core_.audio() && !s.pinned_input) {
          core_.audio()->send(audio::SetInput{device, true});
          return;
        }
        s.persisted.input_device = device;
      });
    }
    void restart() override {
      log::info(kTarget, "restart command: audio engine and sinks");
      if (core_.audio()) core_.audio()->send(audio::Restart{});
      const bool sinks_running =
          core_.sinks().with_senders([](const auto& sinks) { return !sinks.empty(); });
      if (sinks_running) restart_sinks(core_);
    }
    void heartbeat_now() override { core_.wake()->notify(); }
    void notice(const api::CoreError& error) override {
      log::warn(kTarget, "{}", api::to_string(error));
      core_.with_state([&](State& s) { s.last_error = error; });
    }

   private:
    Core& core_;
  };

  CoreSteps steps(core);
  run_actions(actions, steps);
  core.mark_dirty();
}

}  // namespace korvale::engine
