/*
 * Lets one thread end the network and queue waits of another. on_connect() registers a shutdown
 * handle for a new connection, signal_stop() sets the flags and uses that handle, and unregister()
 * drops it, all under one mutex.
 */
#include "core/icecast/sink_shared.hpp"

#include <utility>

#include "core/util/lock.hpp"

namespace korvale::icecast {

SinkShared::SinkShared(const api::SinkStatus& identity, std::shared_ptr<api::Signals> signals,
                       util::ClockPtr clock, std::shared_ptr<encoder::FrameQueue> queue)
    : status(identity, std::move(signals), std::move(clock)), queue_(std::move(queue)) {}

HookAnswer SinkShared::on_connect(net::TcpStream& stream) {
  auto guard = util::lock(socket_mutex_);
  if (stopped_) return HookAnswer::stop;
  // Without a duplicate the connection still works; a stop is then seen at the next check.
  auto handle = stream.shutdown_handle();
  // The old handle goes even when no new one could be made, or a stop would shut down the wrong
  // connection.
  socket_.reset();
  if (handle) socket_.emplace(std::move(*handle));
  return HookAnswer::proceed;
}

void SinkShared::unregister() {
  auto guard = util::lock(socket_mutex_);
  socket_.reset();
}

void SinkShared::signal_stop() {
  {
    auto guard = util::lock(socket_mutex_);
    stopped_ = true;
    stop.store(true, std::memory_order_seq_cst);
    accepting.store(false, std::memory_order_release);
    if (socket_) {
      socket_->shutdown();
      socket_.reset();
    }
  }
  // Comes after the flags are set, so a thread woken here already finds `stop` true.
  if (queue_) queue_->interrupt();
}

}  // namespace korvale::icecast
