#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api/core_error.hpp"
#include "core/api/signals.hpp"
#include "core/api/sink_status.hpp"
#include "core/audio/output_group.hpp"
#include "core/encoder/lame.hpp"
#include "core/engine/kernel/locks.hpp"
#include "core/engine/sinks/encoder_factory.hpp"
#include "core/engine/sinks/sink_factory.hpp"
#include "core/icecast/sink_handle.hpp"
#include "core/util/lock.hpp"
#include "core/util/thread_annotations.hpp"

namespace korvale::engine {

// The running stream senders behind their lock (the sinks lock), and how they change: a start
// or a sync is prepared with no lock held (the encoders made, the sender threads spawned) and
// then put in place under the sinks lock, so that no query waits behind thread creation; the
// stopped senders are left to one "sink-join" thread. The callers of start, sync and stop hold
// the action lock, so one change runs at a time.
class SinkSet {
 public:
  SinkSet(std::shared_ptr<SinkFactory> sink_factory,
          std::shared_ptr<EncoderFactory> encoder_factory, std::shared_ptr<api::Signals> signals,
          std::uint32_t sample_rate, std::chrono::milliseconds join_limit);
  SinkSet(const SinkSet&) = delete;
  SinkSet& operator=(const SinkSet&) = delete;

  // The sinks lock, for a caller that reads the list (senders()) in a section of its own. Taken
  // under the state lock, never around it.
  SinksMutex& mutex() const RETURN_CAPABILITY(mutex_) { return mutex_; }
  const std::vector<SinkPtr>& senders() const REQUIRES(mutex_) { return senders_; }

  // Runs `f` on the list under the sinks lock.
  template <class F>
  decltype(auto) with_senders(F&& f) {
    auto guard = util::lock(mutex_);
    return std::forward<F>(f)(senders_);
  }
  template <class F>
  decltype(auto) with_senders(F&& f) const {
    auto guard = util::lock(mutex_);
    return std::forward<F>(f)(std::as_const(senders_));
  }
  bool empty() const;
  // The running senders' statuses in list order.
  std::vector<api::SinkStatus> statuses(bool live) const;

  // The encoders and new senders of a start or a sync, made with no lock held.
  struct Prepared {
    // One per bitrate whose encoder was made, by ascending bitrate.
    std::vector<std::pair<std::uint32_t, encoder::Mp3Encoder>> encoders;
    // The senders started, by bitrate and within one in the order of their specs.
    std::vector<SinkPtr> started;
    std::optional<api::CoreError> error;  // the last failure
    std::vector<std::string> failures;    // one line per failure, to log after the locks
  };
  // Makes one encoder per bitrate of `running` (the bitrates of senders that keep running) and
  // of `specs`, and starts the senders of `specs`; a bitrate whose encoder fails starts none of
  // its new senders. Takes no lock.
  Prepared prepare(const std::vector<std::uint32_t>& running,
                   std::vector<icecast::SinkSpec> specs) const;

  // What a start or a sync put in place: the groups by ascending bitrate for the set-outputs
  // command, the last failure as the error, and one line per failure for the caller to log once
  // its locks are released.
  struct Outputs {
    std::vector<audio::OutputGroup> groups;
    std::optional<api::CoreError> error;
    std::vector<std::string> failures;
  };
  // `sinks` being a list held under its lock: appends the prepared senders and makes the groups,
  // each encoder feeding every sender of `sinks` of its bitrate.
  static Outputs assemble(std::vector<SinkPtr>& sinks, Prepared prepared);

  // Takes the sinks lock. When no sender runs, the prepared senders become the list and their
  // groups come back. Otherwise nothing changes, the prepared senders stay in `prepared` for
  // the caller to stop, and none comes back.
  std::optional<Outputs> start(Prepared& prepared);
  // What a sync keeps running and what it takes out.
  struct Unwanted {
    std::vector<SinkPtr> stopped;
    std::vector<std::uint64_t> kept;           // the fingerprints of the senders kept
    std::vector<std::uint32_t> kept_bitrates;  // and their bitrates
  };
  // Takes the sinks lock. Keeps the running senders whose fingerprint is in `wanted` and takes
  // the others out of the list; none when the list already runs exactly `wanted`, in order.
  std::optional<Unwanted> take_unwanted(const std::vector<std::uint64_t>& wanted);
  // Takes the sinks lock. Adds the prepared senders of a sync to the kept ones, orders the list
  // as `wanted` and gives the groups.
  Outputs sync(Prepared prepared, const std::vector<std::uint64_t>& wanted);
  // Takes the sinks lock. Empties the list.
  std::vector<SinkPtr> take_all();
  // Signals every sender of `stopped` and leaves waiting for their threads to one "sink-join"
  // thread, each for up to the join limit, so that no caller waits on a slow server. Takes no
  // lock; call it with none held.
  void stop(std::vector<SinkPtr> stopped) const;

 private:
  std::shared_ptr<SinkFactory> sink_factory_;
  std::shared_ptr<EncoderFactory> encoder_factory_;
  std::shared_ptr<api::Signals> signals_;
  const std::uint32_t sample_rate_;
  const std::chrono::milliseconds join_limit_;

  mutable SinksMutex mutex_;
  std::vector<SinkPtr> senders_ GUARDED_BY(mutex_);
};

}  // namespace korvale::engine
