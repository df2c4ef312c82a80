#pragma once
#include <atomic>
#include <memory>
#include <optional>

#include "core/api/signals.hpp"
#include "core/api/sink_status.hpp"
#include "core/api/sink_status_cell.hpp"
#include "core/encoder/frame_queue.hpp"
#include "core/encoder/sink_feed.hpp"
#include "core/icecast/source_transport.hpp"
#include "core/net/socket.hpp"
#include "core/util/clock.hpp"
#include "core/util/mutex.hpp"

namespace korvale::icecast {

// What a sender's handle, its feeds (the gate) and its thread share. Any thread.
class SinkShared : public encoder::FeedGate {
 public:
  // `queue`: the sender's queue, whose waits a stop ends; none when nothing waits on one.
  SinkShared(const api::SinkStatus& identity, std::shared_ptr<api::Signals> signals,
             util::ClockPtr clock, std::shared_ptr<encoder::FrameQueue> queue = nullptr);

  api::SinkStatusCell status;

  // Set once by signal_stop(), never cleared.
  std::atomic<bool> stop{false};

  // The on-connect hook of every new connection: answers stop once stopped, else registers a
  // handle through which signal_stop() can end the connection's blocked I/O.
  HookAnswer on_connect(net::TcpStream& stream);
  void unregister();
  // Stops the sender: a registered connection is shut down at once, so a blocked write or read
  // returns, and a wait on the queue ends; the thread sees `stop` right after. Returns at once.
  void signal_stop();

 private:
  // Guards the registration against the race of a stop with a connection just being made:
  // either the hook sees `stopped_`, or signal_stop() finds the socket.
  std::shared_ptr<encoder::FrameQueue> queue_;
  util::Mutex socket_mutex_;
  std::optional<net::ShutdownHandle> socket_ GUARDED_BY(socket_mutex_);
  bool stopped_ GUARDED_BY(socket_mutex_) = false;
};

}  // namespace korvale::icecast
