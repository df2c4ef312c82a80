/*
 * Keeps one sender's status behind a mutex and announces its changes. Both setters go through
 * store(), which dates a state change, marks the shared change block and logs once the lock is
 * released. The byte count is an atomic beside the status and is merged in only on request.
 */
#include "core/api/sink_status_cell.hpp"

#include <string>
#include <utility>

#include "core/log/log.hpp"
#include "core/util/time.hpp"

namespace korvale::api {

SinkStatusCell::SinkStatusCell(const SinkStatus& sender, std::shared_ptr<Signals> signals,
                               util::ClockPtr clock)
    : signals_(std::move(signals)), clock_(std::move(clock)) {
  // Only the identity is taken over; errors and counters start afresh, and no mark or log line is
  // made.
  status_.stream_id = sender.stream_id;
  status_.stream_name = sender.stream_name;
  status_.mount = sender.mount;
  status_.bitrate = sender.bitrate;
  status_.target = sender.target;
  status_.profile_id = sender.profile_id;
  status_.listen_url = sender.listen_url;
  status_.state = SinkState::Connecting;
  // Read through the member, because the parameter has been moved from.
  status_.since = util::rfc3339(clock_->wall());
}

void SinkStatusCell::set_state(SinkState state) { store(state, std::nullopt, std::nullopt); }

void SinkStatusCell::set_state(SinkState state, std::string code, std::string message) {
  store(state, std::move(code), std::move(message));
}

void SinkStatusCell::store(SinkState state, std::optional<std::string> code,
                           std::optional<std::string> message) {
  struct Line {
    std::string stream, mount, target, error;
  };
  std::optional<Line> line;
  {
    util::LockGuard guard(mutex_);
    // A new state restarts the time and gets a log line. The same state with another error keeps
    // its time and only marks, and an exact repeat does nothing.
    if (state != status_.state) {
      status_.since = util::rfc3339(clock_->wall());
      line = Line{std::to_string(status_.stream_id), status_.mount, status_.target,
                  message.value_or("")};
      // Raised before the mark rings, so a woken task already finds the new count.
      if (state == SinkState::Connected) signals_->sink_connects.fetch_add(1);
    } else if (code == status_.error_code && message == status_.error) {
      return;
    }
    status_.state = state;
    status_.error_code = std::move(code);
    status_.error = std::move(message);
    signals_->mark_dirty();
  }
  // A receiver of the line may read this cell.
  if (line) {
    log::with(log::Level::info, "sink", "sink state",
              {{"stream", line->stream},
               {"mount", line->mount},
               {"target", line->target},
               {"error", line->error},
               {"state", std::string(log_name(state))}});
  }
}

void SinkStatusCell::count_reconnect() {
  // No mark is made, so a reconnect alone does not ask for a new snapshot.
  util::LockGuard guard(mutex_);
  ++status_.reconnects;
}

SinkStatus SinkStatusCell::status(bool live) const {
  util::LockGuard guard(mutex_);
  SinkStatus copy = status_;
  // Only the copy gets the live count; the stored status is left as it was.
  if (live) copy.bytes_sent = bytes_.load(std::memory_order_relaxed);
  return copy;
}

std::optional<std::string> SinkStatusCell::connected_since() const {
  // One lock covers both reads, so the time belongs to the connection just seen.
  util::LockGuard guard(mutex_);
  if (status_.state != SinkState::Connected) return std::nullopt;
  return status_.since.value_or("");
}

}  // namespace korvale::api
