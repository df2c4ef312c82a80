#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/levels_channel.hpp"
#include "core/audio/command_channel.hpp"
#include "core/audio/engine_settings.hpp"
#include "core/audio/engine_shared.hpp"
#include "core/audio/open_input.hpp"
#include "core/audio/output_group.hpp"
#include "core/dsp/processing_chain.hpp"
#include "core/dsp/resampler.hpp"
#include "core/encoder/mp3frame.hpp"
#include "core/util/clock.hpp"

namespace korvale::audio {

// The processing thread's state and loop: input → stereo → engine rate → gain → leveller →
// limiter → meter → one encoder per output group → the senders' queues. With no input, or a
// quiet loopback, generated silence runs through the same chain so the streams never starve.
// Owned by the processing thread alone. Once its buffers are sized, a pass with a steady input
// neither waits nor locks; opening inputs, status changes and commands may.
class Processor {
 public:
  using Time = util::Clock::SteadyTime;
  // The longest sleep between passes without an input, or while its audio is late.
  static constexpr std::chrono::milliseconds kCommandWait{10};
  // A pass runs this long after the capture side's next delivery is due.
  static constexpr std::chrono::milliseconds kDeliveryMargin{2};
  static constexpr std::chrono::seconds kReopenDelay{2};
  // A capture device silent for longer than this is lost; loopback inputs never are.
  static constexpr std::chrono::milliseconds kLostAfter{2000};
  // A quiet loopback input is filled with silence after this long.
  static constexpr std::chrono::milliseconds kLoopbackQuiet{250};
  static constexpr std::chrono::seconds kSummaryPeriod{1};
  // Overruns closer together than this are one run, logged once.
  static constexpr std::chrono::seconds kOverrunRunGap{5};
  // One second of stereo at 48 kHz; buffers grow only when a pass brings more.
  static constexpr std::size_t kBufferSamples = 96000;
  static constexpr std::size_t kFrameSlots = 64;

  Processor(EngineSettings settings, InputOpener opener, std::shared_ptr<EngineShared> shared,
            api::LevelsSender levels, util::ClockPtr clock);

  // The loop: returns after Shutdown, or once every sending end of the queue is gone. Between
  // passes it sleeps until a command arrives or, with an input, until its next delivery is due.
  void run(CommandReceiver commands);
  // One turn of the loop: waits at most `wait` for a command, handles every queued command,
  // then processes one pass. False when the loop is to end (finish() has not run yet).
  bool step(CommandReceiver& commands, std::chrono::nanoseconds wait);
  // Closes the input and the encoders and records the final status "none".
  void finish();
  // How long the loop may sleep after the last pass.
  std::chrono::nanoseconds next_wait() const { return next_wait_; }

 private:
  bool handle(EngineCmd& command);
  void switch_input(SetInput& command);
  void restart();
  void set_outputs(SetOutputs& command);

  void pass(Time now);
  void check_input(Time now);
  void reopen();
  void retry_later();
  void install(OpenInput input, dsp::StereoResampler resampler);
  void read_input(Time now);
  void note_overruns(Time now);
  void sleep_until_delivery(const OpenInput& in, Time now);
  void generate_silence(Time now);
  void run_chain();
  void publish(Time now);

  InputOpener opener_;
  std::shared_ptr<EngineShared> shared_;
  api::LevelsSender levels_;
  util::ClockPtr clock_;
  std::uint32_t rate_;
  bool dev_inputs_;

  dsp::ProcessingChain chain_;
  std::vector<OutputGroup> outputs_;

  std::optional<OpenInput> input_;
  std::optional<dsp::StereoResampler> resampler_;
  std::optional<std::string> current_input_;
  Time reopen_at_;
  Time last_summary_;
  std::optional<Time> silence_clock_;
  std::chrono::nanoseconds next_wait_ = kCommandWait;
  std::uint64_t overruns_seen_ = 0;  // of the open input
  std::optional<Time> last_overrun_;

  // Grows without zeroing: every sample is written right after.
  dsp::SampleBuffer block_;
  std::vector<encoder::Mp3Frame> frames_;
};

}  // namespace korvale::audio
