#pragma once
// Test support for the processing thread: scripted inputs and frame feeds read back by the test.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/engine_settings.hpp"
#include "core/audio/input_health.hpp"
#include "core/audio/open_input.hpp"
#include "core/audio/sample_ring.hpp"
#include "core/encoder/mp3frame.hpp"
#include "core/encoder/sink_feed.hpp"
#include "testing/manual_clock.hpp"

namespace korvale::audio::test {

// An input that the test fills by hand, playing the capture side.
struct ScriptedSource {
  RingProducer producer;
  std::shared_ptr<InputHealth> health;
  std::shared_ptr<std::atomic<bool>> closed;
  std::uint32_t rate;
  std::uint16_t channels;
  double phase = 0.0;

  // Frames of a sine per channel (amplitudes[c]), then a touch of the health.
  void deliver(std::size_t frames, const std::vector<float>& amplitudes, double hz = 1000.0) {
    std::vector<float> samples(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
      const auto s = static_cast<float>(std::sin(phase));
      phase += 2 * std::numbers::pi * hz / rate;
      for (std::size_t c = 0; c < channels; ++c) samples[f * channels + c] = amplitudes[c] * s;
    }
    producer.push(samples);
    health->touch();
  }
};

struct ScriptedInput {
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  bool loopback = false;
  std::chrono::nanoseconds delivery_period = InputStream::kDefaultDeliveryPeriod;
};

// The opener of the tests: ids map to scripted inputs (none is the key ""); an unknown id fails
// as the device layer does ("input device \"<id>\" not found", "no default input device").
class ScriptedInputs {
 public:
  // The health of every input opened reads `clock` (the processor's, in the tests that drive it).
  explicit ScriptedInputs(std::shared_ptr<korvale::testkit::ManualClock> clock =
                              std::make_shared<korvale::testkit::ManualClock>())
      : clock_(std::move(clock)) {}

  void add(const std::optional<std::string>& id, ScriptedInput input) {
    inputs_[id.value_or("")] = std::move(input);
  }
  void remove(const std::optional<std::string>& id) { inputs_.erase(id.value_or("")); }
  // Opening the id fails with this error from now on.
  void refuse(const std::optional<std::string>& id, Error error) {
    refusals_.insert_or_assign(id.value_or(""), std::move(error));
  }
  // Every open of the id takes this long on the manual clock, as a blocking open would.
  void take(const std::optional<std::string>& id, std::chrono::nanoseconds duration) {
    durations_.insert_or_assign(id.value_or(""), duration);
  }

  InputOpener opener() {
    return [this](const std::optional<std::string>& id, bool) { return open(id); };
  }
  int opens() const { return opens_; }
  // The source behind the input opened last for this id.
  ScriptedSource& source(const std::optional<std::string>& id) {
    return sources_.at(id.value_or(""));
  }

 private:
  struct Closed final : Resource {
    explicit Closed(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
    ~Closed() override { flag->store(true); }
    std::shared_ptr<std::atomic<bool>> flag;
  };

  std::expected<OpenInput, Error> open(const std::optional<std::string>& id) {
    ++opens_;
    if (const auto slow = durations_.find(id.value_or("")); slow != durations_.end()) {
      clock_->advance(slow->second);
    }
    if (const auto refused = refusals_.find(id.value_or("")); refused != refusals_.end()) {
      return std::unexpected(refused->second);
    }
    const auto it = inputs_.find(id.value_or(""));
    if (it == inputs_.end()) {
      return std::unexpected(Error{
          id ? "input device \"" + *id + "\" not found" : std::string("no default input device"),
          ErrorKind::not_found});
    }
    const ScriptedInput& spec = it->second;
    auto [producer, consumer] = make_sample_ring(std::size_t{2} * 48000 * 8);
    auto health = InputHealth::create(clock_);
    health->touch();
    auto closed = std::make_shared<std::atomic<bool>>(false);
    sources_.insert_or_assign(id.value_or(""), ScriptedSource{std::move(producer), health, closed,
                                                              spec.rate, spec.channels});
    OpenInput input(Source{Source::Owned{std::make_unique<Closed>(closed)}},
                    "display " + id.value_or("default"), std::move(consumer), std::move(health),
                    spec.rate, spec.channels, spec.loopback);
    input.delivery_period = spec.delivery_period;
    return input;
  }

  std::shared_ptr<korvale::testkit::ManualClock> clock_;
  std::map<std::string, ScriptedInput> inputs_;
  std::map<std::string, ScriptedSource> sources_;
  std::map<std::string, Error> refusals_;
  std::map<std::string, std::chrono::nanoseconds> durations_;
  int opens_ = 0;
};

// A sender's frame queue read back by the test in place of a sender thread; it accepts frames
// as a connected sender does.
class FeedProbe {
 public:
  explicit FeedProbe(std::size_t capacity = 4096)
      : queue_(std::make_shared<encoder::FrameQueue>(capacity)),
        gate_(std::make_shared<encoder::FeedGate>()) {
    gate_->accepting = true;
  }
  encoder::SinkFeed feed() const { return encoder::SinkFeed(queue_, gate_); }
  // Every frame queued since the last drain, oldest first.
  std::vector<encoder::Mp3Frame> drain() {
    std::vector<encoder::Mp3Frame> out;
    while (auto frame = queue_->try_pop()) out.push_back(std::move(*frame));
    return out;
  }
  bool accepting() const { return gate_->accepting.load(); }
  bool overflowed() const { return gate_->overflow.load(); }

 private:
  std::shared_ptr<encoder::FrameQueue> queue_;
  std::shared_ptr<encoder::FeedGate> gate_;
};

}  // namespace korvale::audio::test
