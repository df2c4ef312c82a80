#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/api/signals.hpp"
#include "core/api/sink_status.hpp"
#include "core/util/clock.hpp"
#include "core/util/mutex.hpp"

namespace korvale::api {

// The status of one running stream sender with its live byte counter. The sender's thread
// writes it; the engine reads copies. Any thread; `add_bytes` is lock-free.
class SinkStatusCell {
 public:
  // Starts "connecting" since now; identity fields (stream, mount, target, profile) from `sender`.
  // "since" is the clock's wall time in whole seconds.
  SinkStatusCell(const SinkStatus& sender, std::shared_ptr<Signals> signals,
                 util::ClockPtr clock = util::system_clock());

  // A new state keeps neither code nor message; the same state with the same code and message
  // changes nothing. A new state renews "since", and "connected" counts in `sink_connects`.
  void set_state(SinkState state);
  void set_state(SinkState state, std::string code, std::string message);
  // One more attempt after the first; shown with the next state change.
  void count_reconnect();
  void add_bytes(std::uint64_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }

  // A copy; with `live` it carries the byte counter, else the stored 0 so that audio flow alone
  // never makes a published snapshot differ.
  SinkStatus status(bool live) const;
  // While connected: "since" (empty when none is held); otherwise nothing.
  std::optional<std::string> connected_since() const;

 private:
  void store(SinkState state, std::optional<std::string> code, std::optional<std::string> message);

  std::shared_ptr<Signals> signals_;
  util::ClockPtr clock_;
  mutable util::Mutex mutex_;
  SinkStatus status_ GUARDED_BY(mutex_);
  std::atomic<std::uint64_t> bytes_{0};
};

}  // namespace korvale::api
