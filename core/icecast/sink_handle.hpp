#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/core_error.hpp"
#include "core/api/server_profile.hpp"
#include "core/api/signals.hpp"
#include "core/api/sink_status.hpp"
#include "core/encoder/sink_feed.hpp"
#include "core/icecast/sink_shared.hpp"
#include "core/icecast/sink_timings.hpp"
#include "core/icecast/source_request.hpp"
#include "core/icecast/source_transport.hpp"
#include "core/util/clock.hpp"
#include "core/util/thread.hpp"

namespace korvale::icecast {

class SinkHandle;

// Stops every sender, then waits for each thread in turn at most `per_sender`; a thread that
// does not end in time is reported and left to end on its own (its connection is already shut
// down, so it holds no mount).
void stop_all(std::vector<SinkHandle> handles,
              std::chrono::milliseconds per_sender = std::chrono::seconds(3));

// What a stream sender is started with; built by the engine.
struct SinkSpec {
  std::int64_t stream_id = 0;  // first part of the thread name
  std::string stream_name;
  std::string target;  // second part of the thread name
  SourceRequest request;
  std::string key;  // the engine's own key; not read here
  std::optional<std::string> profile_id;
  std::optional<std::string> listen_url;
  // Taking the air over from another device: the mount is retried every few seconds until then
  // (a time of the clock the sender is spawned with).
  std::optional<std::chrono::steady_clock::time_point> busy_until;
  std::uint64_t fingerprint = 0;  // the engine's own; not read here
  bool resuming = false;          // opens the grace window at start
  // The user's own server of this kind (failures are diagnosed), or none for the service's
  // master (failures are classified).
  std::optional<api::ServerKind> kind;
};

// The identity fields (stream, mount, bitrate, target, profile, listen address) of the status of
// a sender started with `spec`.
api::SinkStatus identity_of(const SinkSpec& spec);

// A running stream sender: one thread named "sink-{stream id}-{target}" keeping one source
// connection open and writing the frames of its queue into it, reconnecting without limit.
// Engine threads call every member; the audio thread only uses feeds.
class SinkHandle {
 public:
  // The sender's intervals and "since" stamps are read on `clock`.
  static std::expected<SinkHandle, api::CoreError> spawn(
      SinkSpec spec, std::shared_ptr<const SourceTransport> transport,
      std::shared_ptr<api::Signals> signals, SinkTimings timings = {},
      util::ClockPtr clock = util::system_clock());

  SinkHandle(SinkHandle&&) noexcept = default;
  SinkHandle& operator=(SinkHandle&&) noexcept;
  // A handle that still owns its thread stops it, without waiting.
  ~SinkHandle();

  // One more producer end of the queue, for an output group of the audio thread.
  encoder::SinkFeed feed() const { return feed_; }
  const SinkSpec& spec() const { return spec_; }

  // A copy of the status; with `live` it carries the bytes written so far.
  api::SinkStatus status(bool live) const { return shared_->status.status(live); }
  bool is_connected() const;
  // "since" while connected, else none.
  std::optional<std::string> connected_since() const { return shared_->status.connected_since(); }

  void signal_stop() const { shared_->signal_stop(); }
  // After signal_stop: waits at most `limit` for the sender's thread. True when it has ended
  // (joined); false when it is left to end on its own.
  bool join_for(std::chrono::milliseconds limit);

 private:
  SinkHandle(SinkSpec spec, std::shared_ptr<SinkShared> shared, encoder::SinkFeed feed);
  friend void stop_all(std::vector<SinkHandle> handles, std::chrono::milliseconds per_sender);

  SinkSpec spec_;
  std::shared_ptr<SinkShared> shared_;
  encoder::SinkFeed feed_;
  util::NamedThread thread_;
};

}  // namespace korvale::icecast
