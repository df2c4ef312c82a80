#pragma once
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/core_error.hpp"
#include "core/api/signals.hpp"
#include "core/api/sink_status.hpp"
#include "core/encoder/sink_feed.hpp"
#include "core/icecast/sink_handle.hpp"
#include "core/icecast/sink_timings.hpp"
#include "core/icecast/source_transport.hpp"
#include "core/util/clock.hpp"

namespace korvale::engine {

// One running stream sender as the engine holds it in its sink list. The sender reports through
// its status (under its own status lock) and the shared signals; it never takes an engine lock.
// Engine threads call every member; dropping a sink signals its sender to stop.
class Sink {
 public:
  virtual ~Sink() = default;

  // What the sender was started with (fingerprint, sink key, request, ...).
  virtual const icecast::SinkSpec& spec() const = 0;
  // One more producer end of the sender's frame queue, for an output group.
  virtual encoder::SinkFeed feed() const = 0;
  // A copy of the status; `live` carries the bytes written so far.
  virtual api::SinkStatus status(bool live) const = 0;
  virtual bool is_connected() const = 0;
  // "since" while connected, else none.
  virtual std::optional<std::string> connected_since() const = 0;
  // Ends the sender's connection and thread; returns at once.
  virtual void signal_stop() = 0;
  // After signal_stop: waits at most `limit` for the sender's thread; false when it is left to
  // end on its own.
  virtual bool join_for(std::chrono::milliseconds limit) = 0;
};

using SinkPtr = std::unique_ptr<Sink>;

// Starts stream senders. Called with no engine lock held, one call at a time (the sink set's
// changes run under the action lock).
class SinkFactory {
 public:
  virtual ~SinkFactory() = default;
  // The sender raises the connection counter of `signals` on each connect and marks it dirty
  // on each change of its status.
  virtual std::expected<SinkPtr, api::CoreError> spawn(icecast::SinkSpec spec,
                                                       std::shared_ptr<api::Signals> signals) = 0;
};

// The product's factory: one sender thread per sink over the shared source transport, timed by
// `clock`.
class SenderFactory final : public SinkFactory {
 public:
  explicit SenderFactory(std::shared_ptr<const icecast::SourceTransport> transport,
                         icecast::SinkTimings timings = {},
                         util::ClockPtr clock = util::system_clock())
      : transport_(std::move(transport)), timings_(timings), clock_(std::move(clock)) {}

  std::expected<SinkPtr, api::CoreError> spawn(icecast::SinkSpec spec,
                                               std::shared_ptr<api::Signals> signals) override;

 private:
  std::shared_ptr<const icecast::SourceTransport> transport_;
  icecast::SinkTimings timings_;
  util::ClockPtr clock_;
};

// Signals every sender, then waits for each in turn at most `per_sender`; one that does not end
// in time is reported and left to end on its own (its connection is already shut down, so it
// holds no mount).
void stop_all(std::vector<SinkPtr> sinks, std::chrono::milliseconds per_sender);

}  // namespace korvale::engine
