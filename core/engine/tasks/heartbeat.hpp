#pragma once
#include <asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <optional>

#include "core/backend/backend_client.hpp"
#include "core/engine/timing.hpp"
#include "core/role/heartbeat_sent.hpp"

namespace korvale::engine {

class Core;

// The report to the broadcasting service at the pace it sets, and the hand-off of each reply to
// the role state. A failed report never touches a running broadcast: it changes what the
// snapshot shows and when the next report goes out.
class Heartbeat {
 public:
  // One report to the service and what goes with it for the reply.
  struct Report {
    backend::HeartbeatRequest request;
    role::HeartbeatSent sent;
  };

  explicit Heartbeat(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  // The task itself; ends on the stop notification or when it sees `stopping`.
  static asio::awaitable<void> run(std::shared_ptr<Core> core);

  // Reads the audio engine's input and levels, then under the state lock brings the hand-over
  // acknowledgement up to date and fills the report; saves afterwards when the acknowledgement
  // changed. Blocking (state save).
  static Report build(Core& core);
  // The wait the service asked for, within the heartbeat's bounds; the default when it asked
  // for none or for something that is not a number.
  static Timing::ms interval(const Timing& timing, std::optional<double> seconds);
  // Waits until the delay has passed, the wake notification is raised or the engine stops.
  static asio::awaitable<void> sleep_or_wake(std::shared_ptr<Heartbeat> self, Timing::ms delay);

 private:
  // One turn; the wait before the next one.
  static asio::awaitable<Timing::ms> turn(std::shared_ptr<Heartbeat> self);

  std::shared_ptr<Core> core_;
  // The stop notification is forwarded to the wake once, by the first wait.
  std::atomic<bool> stop_forwarded_{false};
};

}  // namespace korvale::engine
