#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

#include "core/icecast/sink_timings.hpp"
#include "core/util/rng.hpp"

namespace korvale::icecast {

// Reconnect delays of one sender: about 2, 4, 8, 16 s, then 24-30 s, each with +-20 % jitter so
// that many senders do not retry in step. Sender thread only.
class Backoff {
 public:
  using Seconds = std::chrono::duration<double>;

  explicit Backoff(util::Rng rng = util::Rng()) : rng_(rng) {}

  Seconds next_delay();
  // The longest step (24-30 s) without moving on: for a failure that no retry can mend.
  Seconds longest_delay();
  void reset() { attempt_ = 0; }
  std::uint32_t attempt() const { return attempt_; }

 private:
  Seconds jittered(double base_seconds);

  util::Rng rng_;
  std::uint32_t attempt_ = 0;
};

// The wait before retrying a mount that another source holds: quick right after start or after
// one of our own connections ended (the mount may still be ours on the server), every few
// seconds while a grace or take-over window is open, then once a minute. Pure.
std::chrono::steady_clock::duration busy_delay(
    std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point last_end,
    std::optional<std::chrono::steady_clock::time_point> grace_until,
    std::optional<std::chrono::steady_clock::time_point> busy_until, const SinkTimings& timings);

}  // namespace korvale::icecast
