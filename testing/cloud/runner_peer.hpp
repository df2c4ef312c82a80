#pragma once
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "cloud/runner.hpp"

namespace korvale::testkit {

// The tests' way into a link runner: one request or tick at a time, the status as computed now,
// and the state and schedule that no status shows. The link's thread only, like the runner.
class RunnerPeer {
 public:
  using SteadyTime = cloud::Runner::SteadyTime;
  using Duration = cloud::Runner::Duration;

  explicit RunnerPeer(cloud::Runner& runner) : r_(runner) {}
  explicit RunnerPeer(const std::shared_ptr<cloud::Runner>& runner) : r_(*runner) {}

  void bind(runtime::Handle rt) { r_.bind(std::move(rt)); }
  asio::awaitable<void> handle(cloud::Msg msg) { return r_.handle(std::move(msg)); }
  asio::awaitable<void> tick() { return r_.tick(); }
  void publish() { r_.publish(); }

  cloud::CloudStatus status() const { return r_.status(); }
  SteadyTime next_wake() { return r_.next_wake(); }
  Duration clamp(double seconds) const { return r_.clamp(seconds); }
  Duration backoff(std::uint32_t attempt, std::optional<Duration> retry_after, Duration cap) const {
    return r_.backoff(attempt, retry_after, cap);
  }

  const cloud::Link& link() const { return r_.link_; }
  const cloud::LinkFile& link_file() const { return r_.link_file_; }
  // The running flow; none when no flow runs.
  const cloud::Linking* linking() const { return std::get_if<cloud::Linking>(&r_.link_); }
  bool has_token() const { return cloud::token_of(r_.link_) != nullptr; }
  SteadyTime next_heartbeat() const { return r_.next_heartbeat_; }
  Duration heartbeat_interval() const { return r_.heartbeat_interval_; }
  std::uint32_t failures() const { return r_.failures_; }

 private:
  cloud::Runner& r_;
};

}  // namespace korvale::testkit
