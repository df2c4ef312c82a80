#include "core/icecast/sink_loop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/icecast/backoff.hpp"
#include "core/icecast/classify.hpp"
#include "core/icecast/source_request.hpp"
#include "core/log/log.hpp"

namespace korvale::icecast {
namespace {

using Duration = std::chrono::steady_clock::duration;
using Time = util::Clock::SteadyTime;
using api::SinkState;

// Why a connection that was up has ended.
struct Ended {
  enum class Reason { stop, latency_budget, connection_lost } reason;
  std::string error;  // the I/O failure, for connection_lost
};

// What went wrong with a write, for "connection lost: {}". A socket write time-out reports
// EAGAIN, whose system text ("Resource temporarily unavailable") would hide that the server
// stalled.
std::string write_failure_text(const net::IoError& error) {
  return error.timed_out() ? "write timed out" : error.text;
}

// Frames already queued when the sender wakes go out in one write, up to this many.
constexpr int kMaxFramesPerWrite = 16;

class Sender {
 public:
  Sender(SinkSpec spec, std::shared_ptr<const SourceTransport> transport,
         std::shared_ptr<SinkShared> shared, std::shared_ptr<encoder::FrameQueue> queue,
         SinkTimings timings, util::ClockPtr clock)
      : spec_(std::move(spec)),
        transport_(std::move(transport)),
        shared_(std::move(shared)),
        queue_(std::move(queue)),
        timings_(timings),
        clock_(std::move(clock)),
        unsendable_(check_request(spec_.request).has_value()),
        last_end_(clock_->steady()) {}

  void run();

 private:
  bool stopping() const { return shared_->stop.load(std::memory_order_seq_cst); }
  // Both return false when the sender must end.
  bool run_connection(SourceConn conn);
  void retry_after_failure(ConnectError error);
  Ended send_frames(SourceConn conn);
  Classification judge(ConnectError error) const;
  Duration retry_delay(SinkState failed_state);
  void wait(Duration delay);
  Duration scaled(Backoff::Seconds delay) const {
    return std::chrono::duration_cast<Duration>(delay * timings_.backoff_scale);
  }
  Duration next_backoff() { return scaled(backoff_.next_delay()); }

  SinkSpec spec_;
  std::shared_ptr<const SourceTransport> transport_;
  std::shared_ptr<SinkShared> shared_;
  std::shared_ptr<encoder::FrameQueue> queue_;
  SinkTimings timings_;
  util::ClockPtr clock_;
  // The request is refused before any byte is sent (see check_request): every attempt fails
  // the same way, so probing the server would only bother it, and a quick retry mends nothing.
  const bool unsendable_;
  Backoff backoff_;
  // When the thread started or its last established connection ended; failed attempts do not
  // move it.
  Time last_end_;
  std::optional<Time> grace_until_;
  std::vector<std::uint8_t> batch_;  // the bytes of one write
};

void Sender::run() {
  if (spec_.resuming) grace_until_ = last_end_ + timings_.grace;
  SinkShared& shared = *shared_;
  const OnConnect hook = [&shared](net::TcpStream& stream) { return shared.on_connect(stream); };
  for (bool first = true; !stopping(); first = false) {
    if (!first) shared.status.count_reconnect();
    shared.status.set_state(SinkState::Connecting);
    auto opened = transport_->open_detailed(spec_.request, hook);
    if (stopping()) {
      if (opened) std::move(opened->conn).close();
      break;
    }
    if (opened) {
      if (!run_connection(std::move(opened->conn))) break;
    } else if (opened.error().kind() == ConnectError::Kind::stopped) {
      break;
    } else {
      retry_after_failure(std::move(opened.error()));
    }
  }
  shared.unregister();
  shared.status.set_state(SinkState::Idle);
  queue_->close();
}

bool Sender::run_connection(SourceConn conn) {
  queue_->discard_all();
  shared_->overflow.store(false, std::memory_order_release);
  shared_->accepting.store(true, std::memory_order_release);
  shared_->status.set_state(SinkState::Connected);
  const auto connected_at = clock_->steady();

  const Ended ended = send_frames(std::move(conn));

  const auto now = clock_->steady();
  last_end_ = now;
  shared_->accepting.store(false, std::memory_order_release);
  shared_->unregister();
  queue_->discard_all();
  if (stopping()) return false;
  if (now - connected_at >= timings_.reset_after) backoff_.reset();
  const auto delay = next_backoff();

  std::string_view code;
  std::string detail;
  switch (ended.reason) {
    case Ended::Reason::stop:
      return false;
    case Ended::Reason::latency_budget:
      code = "latency_budget";
      detail = fmt::format("over the {:.0f} s latency budget: reconnecting at live audio",
                           encoder::kLatencyBudgetSeconds);
      break;
    case Ended::Reason::connection_lost:
      grace_until_ = now + timings_.grace;
      code = "connection_lost";
      detail = fmt::format("connection lost: {}", ended.error);
      break;
  }
  log::with(log::Level::warn, "sink", detail,
            {{"mount", spec_.request.mount},
             {"target", spec_.target},
             {"retry_in", fmt::format("{:.1f}s", std::chrono::duration<double>(delay).count())}});
  shared_->status.set_state(SinkState::Connecting, std::string(code), detail);
  wait(delay);
  return true;
}

Ended Sender::send_frames(SourceConn conn) {
  for (;;) {
    if (stopping()) {
      std::move(conn).close();
      return {Ended::Reason::stop, {}};
    }
    if (shared_->overflow.load(std::memory_order_acquire)) {
      std::move(conn).close();
      return {Ended::Reason::latency_budget, {}};
    }
    auto got = queue_->receive_for(timings_.receive);
    using Status = encoder::FrameQueue::Status;
    if (got.status == Status::timed_out || got.status == Status::interrupted) continue;
    if (got.status == Status::disconnected) {
      std::move(conn).close();
      return {Ended::Reason::stop, {}};
    }
    batch_.assign(got.frame->begin(), got.frame->end());
    for (int n = 1; n < kMaxFramesPerWrite; ++n) {
      const auto next = queue_->try_pop();
      if (!next) break;
      batch_.insert(batch_.end(), (*next)->begin(), (*next)->end());
    }
    auto written = conn.write_all(batch_);
    if (written) written = conn.flush();
    if (written) {
      shared_->status.add_bytes(batch_.size());
      continue;
    }
    // A stop shut the socket down under the write: nothing left to close politely.
    if (stopping()) return {Ended::Reason::stop, {}};
    std::move(conn).close();
    return {Ended::Reason::connection_lost, write_failure_text(written.error())};
  }
}

Classification Sender::judge(ConnectError error) const {
  if (!spec_.kind) return classify(error);
  if (stopping() || unsendable_) return diagnose(error, *spec_.kind);
  return diagnose(transport_->probe(spec_.request, std::move(error)), *spec_.kind);
}

void Sender::retry_after_failure(ConnectError error) {
  shared_->unregister();
  const Classification verdict = judge(std::move(error));
  const auto delay = retry_delay(verdict.state);
  shared_->status.set_state(verdict.state, std::string(verdict.code), verdict.detail);
  wait(delay);
}

Duration Sender::retry_delay(SinkState failed_state) {
  // A busy mount keeps its own rhythm and leaves the back-off where it is.
  if (failed_state == SinkState::MountBusy) {
    return busy_delay(clock_->steady(), last_end_, grace_until_, spec_.busy_until, timings_);
  }
  if (unsendable_) return scaled(backoff_.longest_delay());
  return next_backoff();
}

// Frames that arrive meanwhile are dropped: after the wait the sender starts at live audio. The
// queue's sleep ends at a stop; the slices only let a clock other than the system's move on.
void Sender::wait(Duration delay) {
  const auto deadline = clock_->steady() + delay;
  for (auto now = clock_->steady(); !stopping() && now < deadline; now = clock_->steady()) {
    queue_->idle_for(std::min<Duration>(deadline - now, timings_.wait_slice));
  }
  queue_->discard_all();
}

}  // namespace

void run_sender(SinkSpec spec, std::shared_ptr<const SourceTransport> transport,
                std::shared_ptr<SinkShared> shared, std::shared_ptr<encoder::FrameQueue> queue,
                SinkTimings timings, util::ClockPtr clock) {
  Sender(std::move(spec), std::move(transport), std::move(shared), std::move(queue), timings,
         std::move(clock))
      .run();
}

}  // namespace korvale::icecast
