// The user stops broadcasting from this computer, in either mode.
#include <vector>

#include "core/engine/flows/stop.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/executor.hpp"
#include "core/log/log.hpp"

namespace korvale::engine::flows {

void local_stop(Core& core) {
  log::info("core", "local stop");
  // The decision is made under the action lock: a go-on-air that slipped in between it and its
  // actions would be saved as on air and then lose its senders to this stop.
  (void)core.with_action([&] {
    const std::vector<role::Action> actions =
        core.with_state([](State& s) -> std::vector<role::Action> {
          if (s.standalone()) {
            s.persisted.standalone.on_air = false;
            ++s.persisted.role_state.local_action_seq;
            return {role::Persist{}, role::StopSinks{}};
          }
          return s.persisted.role_state.on_local_stop();
        });
    execute(core, actions);
  });
}

}  // namespace korvale::engine::flows
