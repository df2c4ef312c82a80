#pragma once
#include <cstdint>

namespace korvale::role {

// What one heartbeat told the service, recorded when the report was built; handed back with
// its reply. A plain value.
struct HeartbeatSent {
  std::uint64_t applied_rev = 0;    // the revision reported
  bool local_stop = false;          // the local stop reported
  bool go_on_air_inflight = false;  // a go-on-air request awaited its reply at build time
  std::uint64_t local_action_seq = 0;

  bool operator==(const HeartbeatSent&) const = default;
};

}  // namespace korvale::role
