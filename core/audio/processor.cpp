#include "core/audio/processor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <type_traits>
#include <utility>

#include "core/audio/sample_convert.hpp"
#include "core/dsp/sanitize.hpp"
#include "core/log/log.hpp"

namespace korvale::audio {

namespace {

using namespace std::chrono_literals;

// How messages name an input: its id, or "default input" for the system's default.
std::string input_label(const std::optional<std::string>& id) {
  return id.value_or("default input");
}

api::Levels to_levels(const dsp::MeterLevels& m) {
  return api::Levels{.rms_db = m.rms_db,
                     .peak_db = m.peak_db,
                     .gain_reduction_db = m.gain_reduction_db,
                     .loudness_lufs = m.loudness_lufs,
                     .agc_gain_db = m.agc_gain_db};
}

// The rate comes from the cached device configuration, which nothing checks; at 0 the chain
// cannot run at all (the silence generator divides by it), so the default rate stands in.
std::uint32_t usable_rate(std::uint32_t configured) {
  if (configured != 0) return configured;
  constexpr std::uint32_t kDefault = EngineSettings{}.sample_rate;
  log::warn("audio", "engine sample rate 0 is not usable, using {}", kDefault);
  return kDefault;
}

dsp::SampleBuffer reserved(std::size_t capacity) {
  dsp::SampleBuffer v;
  v.reserve(capacity);
  return v;
}

}  // namespace

Processor::Processor(EngineSettings settings, InputOpener opener,
                     std::shared_ptr<EngineShared> shared, api::LevelsSender levels,
                     util::ClockPtr clock)
    : opener_(std::move(opener)),
      shared_(std::move(shared)),
      levels_(std::move(levels)),
      clock_(std::move(clock)),
      rate_(usable_rate(settings.sample_rate)),
      dev_inputs_(settings.dev_inputs),
      chain_(rate_, {.gain_db = settings.gain_db,
                     .leveller_enabled = settings.loudness.enabled,
                     .target_lufs = settings.loudness.target_lufs,
                     .max_gain_db = settings.loudness.max_gain_db}),
      current_input_(std::move(settings.input)),
      reopen_at_(clock_->steady()),
      last_summary_(reopen_at_),
      block_(reserved(kBufferSamples)) {
  frames_.reserve(kFrameSlots);
}

void Processor::run(CommandReceiver commands) {
  while (step(commands, next_wait_)) {
  }
  finish();
}

bool Processor::step(CommandReceiver& commands, std::chrono::nanoseconds wait) {
  for (auto command = commands.receive(wait); command; command = commands.receive(0ns)) {
    if (!handle(*command)) return false;
  }
  if (commands.disconnected()) return false;
  pass(clock_->steady());
  return true;
}

void Processor::finish() {
  input_.reset();
  outputs_.clear();
  shared_->set_input(current_input_, api::InputState::None, std::nullopt);
}

bool Processor::handle(EngineCmd& command) {
  return std::visit(
      [this](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, SetInput>) {
          switch_input(c);
        } else if constexpr (std::is_same_v<C, SetGain>) {
          chain_.set_gain_db(c.db);
        } else if constexpr (std::is_same_v<C, SetLoudness>) {
          chain_.configure_leveller(c.enabled, c.target, c.max_gain);
        } else if constexpr (std::is_same_v<C, SetOutputs>) {
          set_outputs(c);
        } else if constexpr (std::is_same_v<C, Restart>) {
          restart();
        } else {
          static_assert(std::is_same_v<C, Shutdown>);
          return false;
        }
        return true;
      },
      command);
}

void Processor::switch_input(SetInput& command) {
  bool save = command.save;
  std::optional<std::string> error;
  if (command.device != current_input_ || !input_) {
    std::optional<Error> failure;
    // The display name of an input that opened but cannot be converted to the engine rate.
    std::optional<std::string> unusable;
    auto opened = opener_(command.device, dev_inputs_);
    if (!opened) {
      failure = std::move(opened.error());
    } else if (auto resampler = dsp::StereoResampler::create(opened->rate, rate_,
                                                             dsp::StereoResampler::kAsArrived);
               !resampler) {
      failure = Error{std::move(resampler.error())};
      unusable = opened->name;
      // The input was never used, so the choice must not be kept as if it had worked.
      save = false;
    } else {
      current_input_ = command.device;
      install(std::move(*opened), std::move(*resampler));
    }
    if (failure) {
      const std::string name = input_label(command.device);
      if (!input_) {
        current_input_ = command.device;
        shared_->set_input(unusable ? unusable : current_input_, api::InputState::Lost, *failure);
        retry_later();
      } else {
        log::warn("audio", "input switch to {} failed, keeping the current input: {}", name,
                  failure->text);
      }
      error = fmt::format("could not open {}: {}", name, failure->text);
    }
  }
  shared_->push_switch(SwitchOutcome{.device = current_input_, .error = error, .save = save});
}

void Processor::restart() {
  log::info("audio", "audio engine restart");
  input_.reset();
  reopen_at_ = clock_->steady();
  shared_->set_input(current_input_, api::InputState::Opening, std::nullopt);
}

void Processor::set_outputs(SetOutputs& command) {
  outputs_.clear();
  outputs_ = std::move(command.groups);
}

void Processor::pass(Time now) {
  next_wait_ = kCommandWait;
  check_input(now);
  block_.clear();
  if (input_) {
    note_overruns(now);
    read_input(now);
  } else {
    generate_silence(now);
  }
  if (!block_.empty()) run_chain();
  publish(now);
}

void Processor::check_input(Time now) {
  if (input_) {
    const InputHealth& health = *input_->health;
    std::optional<Error> loss;
    if (health.failed()) {
      loss = health.error().value_or(Error{"input stream failed"});
    } else if (!input_->loopback) {
      if (const auto silent = health.silent_for(); silent > kLostAfter) {
        loss = Error{fmt::format("no audio from the input for {:.1f} s",
                                 std::chrono::duration<double>(silent).count())};
      }
    }
    if (loss) {
      log::with(log::Level::warn, "audio", fmt::format("input lost: {}", log::escape(loss->text)),
                {{"device", input_->name}});
      std::string closed = std::move(input_->name);
      input_.reset();
      shared_->set_input(current_input_ ? current_input_ : std::move(closed), api::InputState::Lost,
                         std::move(loss));
      retry_later();
    }
  }
  if (!input_ && now >= reopen_at_) reopen();
}

void Processor::reopen() {
  auto opened = opener_(current_input_, dev_inputs_);
  if (!opened) {
    shared_->set_input(current_input_, api::InputState::Lost, std::move(opened.error()));
    retry_later();
    return;
  }
  auto resampler =
      dsp::StereoResampler::create(opened->rate, rate_, dsp::StereoResampler::kAsArrived);
  if (!resampler) {
    shared_->set_input(opened->name, api::InputState::Lost, Error{std::move(resampler.error())});
    retry_later();
    return;
  }
  install(std::move(*opened), std::move(*resampler));
}

// Counted from the end of the attempt: an open may block for seconds, and an attempt right
// after a slow failure would hold up the stream again at once.
void Processor::retry_later() { reopen_at_ = clock_->steady() + kReopenDelay; }

void Processor::install(OpenInput input, dsp::StereoResampler resampler) {
  resampler_ = std::move(resampler);
  shared_->set_input(input.name, api::InputState::Ok, std::nullopt);
  input_ = std::move(input);  // closes the input it replaces
  silence_clock_.reset();
  overruns_seen_ = 0;
  last_overrun_.reset();
}

void Processor::read_input(Time now) {
  OpenInput& in = *input_;
  const std::size_t channels = std::max<std::size_t>(in.channels, 1);
  std::size_t samples = in.consumer.available();
  samples -= samples % channels;
  if (samples == 0) {
    if (in.loopback && in.health->silent_for() > kLoopbackQuiet) generate_silence(now);
    return;
  }
  silence_clock_.reset();
  sleep_until_delivery(in, now);
  // The ring's regions go as stereo straight into the resampler's input, which with equal rates
  // is the block itself: no pass copies samples only to move them.
  const std::span<float> stereo = resampler_->input_room(samples / channels, block_);
  to_stereo(in.consumer.readable(samples), channels, stereo);
  in.consumer.release(samples);
  dsp::sanitize_samples(stereo);
  resampler_->convert(block_);
}

// Waking between deliveries would find nothing: the next pass is due a little after the next
// one, counted from the last.
void Processor::sleep_until_delivery(const OpenInput& in, Time now) {
  if (in.delivery_period <= kCommandWait) return;
  const Time last = in.health->started() + std::chrono::milliseconds(in.health->last_data_ms());
  const auto until_due = last + in.delivery_period + kDeliveryMargin - now;
  next_wait_ = std::clamp<std::chrono::nanoseconds>(until_due, kDeliveryMargin,
                                                    in.delivery_period + kDeliveryMargin);
}

// Lost audio shows in the log: the first overrun of each run of them, with the count so far.
void Processor::note_overruns(Time now) {
  const std::uint64_t count = input_->health->overruns();
  if (count == overruns_seen_) return;
  overruns_seen_ = count;
  const bool new_run = !last_overrun_ || now - *last_overrun_ > kOverrunRunGap;
  last_overrun_ = now;
  if (new_run) {
    log::with(log::Level::warn, "audio",
              fmt::format("capture overrun: audio was lost ({} overruns so far)", count),
              {{"device", input_->name}});
  }
}

void Processor::generate_silence(Time now) {
  if (!silence_clock_) silence_clock_ = now;
  const auto behind = now - *silence_clock_;
  std::uint64_t frames = rate_;  // at most one second per pass
  if (behind < 1s) {
    const auto ns = std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(behind).count(), 0);
    frames = static_cast<std::uint64_t>(ns) * rate_ / 1'000'000'000u;
  }
  *silence_clock_ += std::chrono::nanoseconds(frames * 1'000'000'000u / rate_);
  // A longer backlog (the thread was held up) is dropped, not caught up.
  if (now - *silence_clock_ > 1s) silence_clock_ = now;
  block_.assign(2 * frames, 0.0f);
}

void Processor::run_chain() {
  chain_.process(block_);
  for (OutputGroup& group : outputs_) group.encode_and_offer(block_, frames_);
}

void Processor::publish(Time now) {
  if (auto levels = chain_.take_due_levels()) levels_.publish(to_levels(*levels));
  if (now - last_summary_ >= kSummaryPeriod) {
    last_summary_ = now;
    shared_->set_summary(to_levels(chain_.take_summary()));
  }
}

}  // namespace korvale::audio
