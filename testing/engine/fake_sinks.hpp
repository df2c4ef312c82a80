#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoder/frame_queue.hpp"
#include "core/engine/sinks/sink_factory.hpp"
#include "core/icecast/sink_shared.hpp"
#include "testing/engine/event_log.hpp"

namespace korvale::testkit {

// The test's hand on one fake stream sender. Its status is a real sender's status cell, so a
// state change raises the connection counter and marks the snapshot dirty exactly as a sender
// does. With an event log it records "stop <key>" at its first stop signal and "joined <key>"
// when its thread was waited for. Any thread.
class FakeSender {
 public:
  FakeSender(icecast::SinkSpec spec, std::shared_ptr<api::Signals> signals,
             std::shared_ptr<EventLog> events = nullptr);

  const icecast::SinkSpec& spec() const { return spec_; }

  // The sender reaches `state` ("connected" also opens its queue to frames, as a connection
  // does).
  void set_state(api::SinkState state);
  void set_state(api::SinkState state, std::string code, std::string message);
  void add_bytes(std::uint64_t bytes) { shared_->status.add_bytes(bytes); }
  // The connection is lost and made again at once, counted as a real sender counts it.
  void reconnect();
  // Frames queued by the feeds since the last take.
  std::size_t take_frames();

  // From now on the sender's thread does not end on a stop until release_exit.
  void hold_exit();
  void release_exit();
  bool stop_signalled() const { return shared_->stop.load(); }
  // The thread was waited for and ended.
  bool joined() const;

  // The engine's side (engine::Sink).
  encoder::SinkFeed feed() const { return encoder::SinkFeed(queue_, shared_); }
  api::SinkStatus status(bool live) const { return shared_->status.status(live); }
  std::optional<std::string> connected_since() const { return shared_->status.connected_since(); }
  void signal_stop();
  bool join_for(std::chrono::milliseconds limit);

 private:
  icecast::SinkSpec spec_;
  std::shared_ptr<EventLog> events_;
  std::atomic<bool> stop_recorded_{false};
  std::shared_ptr<icecast::SinkShared> shared_;
  std::shared_ptr<encoder::FrameQueue> queue_;
  mutable std::mutex mutex_;
  std::condition_variable exit_released_;
  bool held_ = false;
  bool joined_ = false;
};

// Starts fake senders instead of threads and sockets, and keeps a hand on each. Any thread.
class FakeSinkFactory final : public engine::SinkFactory {
 public:
  std::expected<engine::SinkPtr, api::CoreError> spawn(
      icecast::SinkSpec spec, std::shared_ptr<api::Signals> signals) override;

  // New senders go straight to `state` (without it they stay "connecting", as a real sender
  // starts).
  void start_in(api::SinkState state);
  // Spawning the sink of this key fails as a refused thread does.
  void fail_spawn(std::string sink_key);
  // Senders started from now on record their stops in the log.
  void set_events(std::shared_ptr<EventLog> events);

  // Every sender started, in order.
  std::vector<std::shared_ptr<FakeSender>> senders() const;
  // The latest sender started for the key.
  std::shared_ptr<FakeSender> sender(std::string_view sink_key) const;

 private:
  mutable std::mutex mutex_;
  std::optional<api::SinkState> start_state_;
  std::set<std::string, std::less<>> failing_;
  std::shared_ptr<EventLog> events_;
  std::vector<std::shared_ptr<FakeSender>> senders_;
};

// A master sender's spec (128 kbps, 44.1 kHz on "/live") under the sink key `key`.
icecast::SinkSpec sink_spec(std::string key);

}  // namespace korvale::testkit
