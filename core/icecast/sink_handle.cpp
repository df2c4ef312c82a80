/*
 * Starts, owns and stops sender threads. spawn() builds the queue and the shared state, then gives
 * both to a thread that runs run_sender(); the handle talks to that thread only through the shared
 * state. The thread holds its own references, so it may outlive its handle. Stopping takes two
 * steps: the signal first, then a wait of limited length or none.
 */
#include "core/icecast/sink_handle.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/icecast/sink_loop.hpp"
#include "core/log/log.hpp"

namespace korvale::icecast {

api::SinkStatus identity_of(const SinkSpec& spec) {
  api::SinkStatus status;
  status.stream_id = spec.stream_id;
  status.stream_name = spec.stream_name;
  status.mount = spec.request.mount;
  status.bitrate = spec.request.bitrate;
  status.target = spec.target;
  status.profile_id = spec.profile_id;
  status.listen_url = spec.listen_url;
  return status;
}

SinkHandle::SinkHandle(SinkSpec spec, std::shared_ptr<SinkShared> shared, encoder::SinkFeed feed)
    : spec_(std::move(spec)), shared_(std::move(shared)), feed_(std::move(feed)) {}

std::expected<SinkHandle, api::CoreError> SinkHandle::spawn(
    SinkSpec spec, std::shared_ptr<const SourceTransport> transport,
    std::shared_ptr<api::Signals> signals, SinkTimings timings, util::ClockPtr clock) {
  auto queue = std::make_shared<encoder::FrameQueue>(
      encoder::frame_queue_capacity(spec.request.sample_rate));
  auto shared = std::make_shared<SinkShared>(identity_of(spec), std::move(signals), clock, queue);
  // The handle copies the spec and the name is formatted from it before the lambda below moves it
  // away.
  SinkHandle handle(spec, shared, encoder::SinkFeed(queue, shared));
  std::string name = fmt::format("sink-{}-{}", spec.stream_id, spec.target);
  auto thread = util::NamedThread::spawn(
      std::move(name),
      [spec = std::move(spec), transport = std::move(transport), shared, queue, timings,
       clock = std::move(clock)] { run_sender(spec, transport, shared, queue, timings, clock); });
  if (!thread)
    return std::unexpected(api::CoreError(api::CoreError::Code::Other, "spawn sink thread"));
  handle.thread_ = std::move(*thread);
  return handle;
}

SinkHandle& SinkHandle::operator=(SinkHandle&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) {
      // The old sender has to be signalled before `shared_` is replaced, which is the only way to
      // reach it.
      signal_stop();
      thread_.detach();
    }
    spec_ = std::move(other.spec_);
    shared_ = std::move(other.shared_);
    feed_ = std::move(other.feed_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

SinkHandle::~SinkHandle() {
  if (thread_.joinable()) {
    signal_stop();
    thread_.detach();
  }
}

bool SinkHandle::is_connected() const { return status(false).state == api::SinkState::Connected; }

bool SinkHandle::join_for(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return true;
  // join_timeout takes the thread over, so this handle gives it up whether or not it ended in
  // time.
  return util::join_timeout(std::move(thread_), limit);
}

void stop_all(std::vector<SinkHandle> handles, std::chrono::milliseconds per_sender) {
  // All senders are signalled before the first wait, so they wind down at the same time. The limit
  // still counts per thread: three stuck senders at 3 s each can take 9 s.
  for (const auto& handle : handles) {
    // A handle that was moved from has no shared state left to signal.
    if (handle.shared_) handle.signal_stop();
  }
  for (auto& handle : handles) {
    if (!handle.thread_.joinable()) continue;
    if (!util::join_timeout(std::move(handle.thread_), per_sender)) {
      log::with(log::Level::warn, "sink",
                "sink thread did not exit in time (stopped, holds no mount)",
                {{"target", handle.spec_.target}, {"mount", handle.spec_.request.mount}});
    }
  }
}

}  // namespace korvale::icecast
