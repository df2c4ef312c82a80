#pragma once
#include <cstdint>

namespace korvale::role {

// What the role state machine is told of the engine when it decides; made by the engine under
// its state lock. A plain value.
struct Facts {
  std::uint64_t connected_sinks = 0;
  bool sinks_running = false;
  bool update_required = false;
  // Logged in with a current configuration and its source password, no channel change under
  // way, and not a passive engine.
  bool can_stream = false;
  bool maintenance = false;
  // The role or the local stop differs from what "state.json" holds.
  bool role_unsaved = false;

  bool operator==(const Facts&) const = default;
};

}  // namespace korvale::role
