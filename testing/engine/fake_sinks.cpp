/*
 * Plays the stream senders without threads or sockets. FakeSinkFactory::spawn makes a FakeSender,
 * keeps a reference for the test and gives the engine a FakeSink that forwards to the same object,
 * so the engine reads what the test sets. The test can still examine a sender after the engine
 * dropped its sink.
 */
#include "testing/engine/fake_sinks.hpp"

#include <utility>

#include "core/util/lock.hpp"

namespace korvale::testkit {
namespace {

// The engine's sink: dropping it stops the sender, as dropping a real handle does.
class FakeSink final : public engine::Sink {
 public:
  explicit FakeSink(std::shared_ptr<FakeSender> sender) : sender_(std::move(sender)) {}
  // Signals only and does not wait: joined() stays false unless join_for was called.
  ~FakeSink() override { sender_->signal_stop(); }

  const icecast::SinkSpec& spec() const override { return sender_->spec(); }
  encoder::SinkFeed feed() const override { return sender_->feed(); }
  api::SinkStatus status(bool live) const override { return sender_->status(live); }
  bool is_connected() const override {
    return sender_->status(false).state == api::SinkState::Connected;
  }
  std::optional<std::string> connected_since() const override { return sender_->connected_since(); }
  void signal_stop() override { sender_->signal_stop(); }
  bool join_for(std::chrono::milliseconds limit) override { return sender_->join_for(limit); }

 private:
  std::shared_ptr<FakeSender> sender_;
};

}  // namespace

// The later initializers read the member spec_, as the parameter has been moved from. This relies
// on spec_ being declared before shared_ and queue_.
FakeSender::FakeSender(icecast::SinkSpec spec, std::shared_ptr<api::Signals> signals,
                       std::shared_ptr<EventLog> events)
    : spec_(std::move(spec)),
      events_(std::move(events)),
      shared_(std::make_shared<icecast::SinkShared>(icecast::identity_of(spec_), std::move(signals),
                                                    util::system_clock())),
      queue_(std::make_shared<encoder::FrameQueue>(
          encoder::frame_queue_capacity(spec_.request.sample_rate))) {}

void FakeSender::set_state(api::SinkState state) {
  // Set before the status, so whoever sees "connected" finds the queue already open to frames.
  shared_->accepting.store(state == api::SinkState::Connected);
  shared_->status.set_state(state);
}

void FakeSender::set_state(api::SinkState state, std::string code, std::string message) {
  shared_->accepting.store(state == api::SinkState::Connected);
  shared_->status.set_state(state, std::move(code), std::move(message));
}

// Nothing here empties the queue: frames queued before the break still count in the next
// take_frames.
void FakeSender::reconnect() {
  set_state(api::SinkState::Connecting);
  shared_->status.count_reconnect();
  set_state(api::SinkState::Connected);
}

std::size_t FakeSender::take_frames() {
  std::size_t frames = 0;
  while (queue_->try_pop()) ++frames;
  return frames;
}

void FakeSender::hold_exit() {
  auto guard = util::lock(mutex_);
  held_ = true;
}

void FakeSender::release_exit() {
  {
    auto guard = util::lock(mutex_);
    held_ = false;
  }
  exit_released_.notify_all();
}

bool FakeSender::joined() const {
  auto guard = util::lock(mutex_);
  return joined_;
}

void FakeSender::signal_stop() {
  shared_->signal_stop();
  // The engine may signal a stop and then drop the sink, which signals again; the exchange lets
  // only the first reach the log.
  if (events_ && !stop_recorded_.exchange(true)) events_->record("stop " + spec_.key);
}

bool FakeSender::join_for(std::chrono::milliseconds limit) {
  {
    auto guard = util::lock(mutex_);
    // The condition is tested before any waiting, so a sender that is not held joins at once, even
    // with a limit of zero. One held past the limit gives false and stays unjoined. Whether a stop
    // was signalled is not checked.
    if (!exit_released_.wait_for(guard, limit, [&] { return !held_; })) return false;
    joined_ = true;
  }
  // Outside the lock, since the log's probe may ask this sender for joined().
  if (events_) events_->record("joined " + spec_.key);
  return true;
}

std::expected<engine::SinkPtr, api::CoreError> FakeSinkFactory::spawn(
    icecast::SinkSpec spec, std::shared_ptr<api::Signals> signals) {
  auto guard = util::lock(mutex_);
  if (failing_.contains(spec.key)) {
    return std::unexpected(api::CoreError(api::CoreError::Code::Other, "spawn sink thread"));
  }
  auto sender = std::make_shared<FakeSender>(std::move(spec), std::move(signals), events_);
  // Done before the sink is handed over, so the engine never sees such a sender as "connecting".
  if (start_state_) sender->set_state(*start_state_);
  senders_.push_back(sender);
  return std::make_unique<FakeSink>(std::move(sender));
}

void FakeSinkFactory::start_in(api::SinkState state) {
  auto guard = util::lock(mutex_);
  start_state_ = state;
}

void FakeSinkFactory::fail_spawn(std::string sink_key) {
  auto guard = util::lock(mutex_);
  failing_.insert(std::move(sink_key));
}

void FakeSinkFactory::set_events(std::shared_ptr<EventLog> events) {
  auto guard = util::lock(mutex_);
  events_ = std::move(events);
}

std::vector<std::shared_ptr<FakeSender>> FakeSinkFactory::senders() const {
  auto guard = util::lock(mutex_);
  return senders_;
}

std::shared_ptr<FakeSender> FakeSinkFactory::sender(std::string_view sink_key) const {
  auto guard = util::lock(mutex_);
  // Searched from the newest: after spawns of "a", "b" and "a" again, sender("a") gives the third.
  // A key never spawned, or refused, gives null.
  for (auto it = senders_.rbegin(); it != senders_.rend(); ++it) {
    if ((*it)->spec().key == sink_key) return *it;
  }
  return nullptr;
}

icecast::SinkSpec sink_spec(std::string key) {
  icecast::SinkSpec s;
  s.key = std::move(key);
  s.target = "master";
  s.request.mount = "/live";
  s.request.bitrate = 128;
  // FakeSender derives the capacity of its frame queue from this rate.
  s.request.sample_rate = 44100;
  return s;
}

}  // namespace korvale::testkit
