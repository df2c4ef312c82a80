/*
 * Turns sender specs into encoders and running senders, and moves senders in and out of one list
 * guarded by the sinks lock. prepare does the slow work without touching that list; start or sync
 * then hands its result to assemble, which appends the senders and ties each encoder to the feeds
 * of its bitrate. In a sync take_unwanted comes first, because the bitrates it kept are what
 * prepare needs as `running`. Senders that leave the list go back to the caller, who can then pass
 * them to stop with the lock released.
 */
#include "core/engine/sinks/sink_set.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "core/log/log.hpp"
#include "core/util/thread.hpp"

namespace korvale::engine {
namespace {

constexpr std::string_view kTarget = "core";

std::vector<std::uint64_t> fingerprints_of(const std::vector<SinkPtr>& sinks) {
  std::vector<std::uint64_t> out;
  out.reserve(sinks.size());
  for (const auto& sink : sinks) out.push_back(sink->spec().fingerprint);
  return out;
}

bool contains(const std::vector<std::uint64_t>& list, std::uint64_t value) {
  return std::ranges::find(list, value) != list.end();
}

}  // namespace

SinkSet::SinkSet(std::shared_ptr<SinkFactory> sink_factory,
                 std::shared_ptr<EncoderFactory> encoder_factory,
                 std::shared_ptr<api::Signals> signals, std::uint32_t sample_rate,
                 std::chrono::milliseconds join_limit)
    : sink_factory_(std::move(sink_factory)),
      encoder_factory_(std::move(encoder_factory)),
      signals_(std::move(signals)),
      sample_rate_(sample_rate),
      join_limit_(join_limit) {}

bool SinkSet::empty() const {
  auto guard = util::lock(mutex_);
  return senders_.empty();
}

std::vector<api::SinkStatus> SinkSet::statuses(bool live) const {
  std::vector<api::SinkStatus> statuses;
  auto guard = util::lock(mutex_);
  statuses.reserve(senders_.size());
  for (const auto& sink : senders_) statuses.push_back(sink->status(live));
  return statuses;
}

SinkSet::Prepared SinkSet::prepare(const std::vector<std::uint32_t>& running,
                                   std::vector<icecast::SinkSpec> specs) const {
  // Running bitrates count too, because the groups are built anew: a kept sender at 192 would
  // otherwise get no encoder. Running {64, 192} with new specs at 128, 64 and 128 gives 64, 128,
  // 192. The sort must come first, as unique drops only neighbouring duplicates.
  std::vector<std::uint32_t> rates = running;
  for (const auto& spec : specs) rates.push_back(spec.request.bitrate);
  std::ranges::sort(rates);
  const auto [duplicates, end] = std::ranges::unique(rates);
  rates.erase(duplicates, end);

  Prepared prepared;
  for (const std::uint32_t rate : rates) {
    // The new specs of this rate move to the back, each side keeping its order.
    const auto of_rate = std::ranges::stable_partition(
        specs, [&](const icecast::SinkSpec& spec) { return spec.request.bitrate != rate; });
    auto encoder = encoder_factory_->create(rate, sample_rate_);
    if (!encoder) {
      // Running senders of this rate stay in the list, without audio.
      auto text = fmt::format("encoder {} kbps: {}", rate, encoder.error());
      prepared.error = api::CoreError(api::CoreError::Code::Audio, text);
      prepared.failures.push_back(std::move(text));
      specs.erase(of_rate.begin(), of_rate.end());
      continue;
    }
    for (auto& spec : of_rate) {
      // Copied before the spec is moved away, since the failure line still needs the key.
      const std::string key = spec.key;
      auto sink = sink_factory_->spawn(std::move(spec), signals_);
      if (!sink) {
        prepared.failures.push_back(
            fmt::format("cannot start sender {}: {}", key, api::to_string(sink.error())));
        prepared.error = std::move(sink.error());
        continue;
      }
      prepared.started.push_back(std::move(*sink));
    }
    // Removes the moved-from specs before the next round's partition reads their bitrates. The
    // erase also invalidates of_rate, so it has to be the last use of it.
    specs.erase(of_rate.begin(), of_rate.end());
    prepared.encoders.emplace_back(rate, std::move(*encoder));
  }
  return prepared;
}

SinkSet::Outputs SinkSet::assemble(std::vector<SinkPtr>& sinks, Prepared prepared) {
  std::ranges::move(prepared.started, std::back_inserter(sinks));
  Outputs outputs{
      .groups = {}, .error = std::move(prepared.error), .failures = std::move(prepared.failures)};
  for (auto& [rate, encoder] : prepared.encoders) {
    audio::OutputGroup group{std::move(encoder), {}};
    // Looks through the whole list, not just the senders added above, so one that was already
    // running gets the new encoder as well.
    for (const auto& sink : sinks) {
      if (sink->spec().request.bitrate == rate) group.feeds.push_back(sink->feed());
    }
    outputs.groups.push_back(std::move(group));
  }
  return outputs;
}

std::optional<SinkSet::Outputs> SinkSet::start(Prepared& prepared) {
  auto guard = util::lock(mutex_);
  // Checked before the move below: a moved-from `prepared` would leave the caller no senders to
  // stop.
  if (!senders_.empty()) return std::nullopt;
  return assemble(senders_, std::move(prepared));
}

std::optional<SinkSet::Unwanted> SinkSet::take_unwanted(const std::vector<std::uint64_t>& wanted) {
  auto guard = util::lock(mutex_);
  // Order counts in this comparison. With 1, 2 running and 2, 1 wanted, nothing is stopped but a
  // result still comes back, so that sync can reorder the list.
  if (fingerprints_of(senders_) == wanted) return std::nullopt;
  Unwanted out;
  std::vector<SinkPtr> kept;
  for (auto& sink : senders_) {
    if (contains(wanted, sink->spec().fingerprint)) {
      out.kept.push_back(sink->spec().fingerprint);
      out.kept_bitrates.push_back(sink->spec().request.bitrate);
      kept.push_back(std::move(sink));
    } else {
      out.stopped.push_back(std::move(sink));
    }
  }
  senders_ = std::move(kept);
  return out;
}

SinkSet::Outputs SinkSet::sync(Prepared prepared, const std::vector<std::uint64_t>& wanted) {
  auto guard = util::lock(mutex_);
  auto outputs = assemble(senders_, std::move(prepared));
  // A sender whose fingerprint is not in `wanted` gets the position wanted.size() and so sorts to
  // the end.
  const auto position = [&](const SinkPtr& sink) {
    return std::ranges::find(wanted, sink->spec().fingerprint) - wanted.begin();
  };
  std::ranges::stable_sort(senders_, {}, position);
  return outputs;
}

std::vector<SinkPtr> SinkSet::take_all() {
  std::vector<SinkPtr> sinks;
  auto guard = util::lock(mutex_);
  sinks.swap(senders_);
  return sinks;
}

void SinkSet::stop(std::vector<SinkPtr> stopped) const {
  if (stopped.empty()) return;
  // Every sender is signalled before any is waited for, so they wind down side by side. Doing it
  // here also means they still end when the thread below cannot be started.
  for (auto& sink : stopped) sink->signal_stop();
  // The join limit is copied into the closure, so the detached thread never reads this SinkSet,
  // which may be gone by then.
  auto joiner = util::NamedThread::spawn(
      "sink-join", [sinks = std::move(stopped), limit = join_limit_]() mutable {
        stop_all(std::move(sinks), limit);
      });
  if (joiner) {
    joiner->detach();
  } else {
    // The handles went down with the refused thread: the senders end on their own.
    log::warn(kTarget, "cannot start the sink-join thread: {}", joiner.error().message());
  }
}

}  // namespace korvale::engine
