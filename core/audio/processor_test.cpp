/*
 * Drives the processing loop by hand on a manual clock, with scripted inputs as devices, and
 * checks what leaves it: MP3 frames in the sender queues, published levels, and the shared input
 * status with its switch outcomes. A test queues commands, delivers samples, then steps; a step
 * handles the queued commands first and then runs one pass at the advanced time. The configured
 * input is opened by the first pass, not by the constructor, so a test that feeds an input spends
 * one step on opening it. Expected counts follow from the clock: 10 ms is 441 samples at 44100 Hz.
 */
#include "core/audio/processor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/encoder/lame.hpp"
#include "testing/audio/engine_test_support.hpp"
#include "testing/log_capture.hpp"
#include "testing/manual_clock.hpp"

namespace korvale::audio {
namespace {

using namespace std::chrono_literals;
using test::FeedProbe;
using test::ScriptedInput;
using test::ScriptedSource;

// Divides evenly by 100, so a 10 ms pass of generated silence is exactly 441 frames and the
// silence clock gathers no rounding error. The expected counts below rely on this.
constexpr std::uint32_t kRate = 44100;
// MP3 frames per second of audio at the engine rate (1152 samples per frame).
constexpr double kFramesPerSecond = kRate / 1152.0;

// The encoder must be made for the processor's own rate, because blocks reach it without another
// conversion. All probes given here share one encoder and so receive the same frames.
OutputGroup group_of(std::uint32_t kbps, const std::vector<FeedProbe*>& probes) {
  auto encoder = encoder::Mp3Encoder::create(kbps, kRate);
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
  // in a function that returns one.
  EXPECT_TRUE(encoder.has_value());
  OutputGroup group{std::move(*encoder), {}};
  for (FeedProbe* probe : probes) group.feeds.push_back(probe->feed());
  return group;
}

// The group is moved in with push_back; a braced list of groups would copy it, as initializer
// lists do.
SetOutputs outputs_of(OutputGroup group) {
  SetOutputs command;
  command.groups.push_back(std::move(group));
  return command;
}

// A processor driven by hand: every step advances the clock by 10 ms and runs one turn.
class Rig {
 public:
  explicit Rig(std::optional<std::string> input = std::nullopt,
               std::function<void(test::ScriptedInputs&)> setup = {}) {
    // Runs before the processor exists, so inputs added or refused here are in place when the
    // first pass calls the opener.
    if (setup) setup(inputs);
    auto [sender, receiver] = api::make_levels_channel();
    levels = receiver;
    shared = std::make_shared<EngineShared>(signals, input);
    auto [tx, rx] = make_command_channel();
    commands.emplace(std::move(tx));
    receiver_.emplace(std::move(rx));
    EngineSettings settings;
    settings.input = input;
    settings.sample_rate = kRate;
    processor.emplace(settings, inputs.opener(), shared, std::move(sender), clock);
  }

  void send(EngineCmd command) { commands->send(std::move(command)); }

  // One turn after `elapsed` of clock; false when the loop would end.
  bool step(std::chrono::nanoseconds elapsed = 10ms) {
    // The clock moves before the turn, so samples delivered just before a step are already
    // `elapsed` old when the pass looks at them. The timing tests count on this: data fed in the
    // last step of run_for is 10 ms old at that step.
    clock->advance(elapsed);
    return processor->step(*receiver_, 0ns);
  }

  // Steps for `duration`; `each` runs before every step (the capture side delivering).
  void run_for(std::chrono::nanoseconds duration, const std::function<void()>& each = {}) {
    // A duration that is not a multiple of 10 ms is rounded up to the next whole step. ASSERT_TRUE
    // ends this helper only; the calling test goes on with the failure recorded.
    for (auto t = 0ns; t < duration; t += 10ms) {
      if (each) each();
      ASSERT_TRUE(step());
    }
  }

  // 10 ms of a sine on the scripted input behind id.
  std::function<void()> feeding(const std::optional<std::string>& id,
                                std::vector<float> amplitudes) {
    // The source is looked up at every call, not when the function is made, so a feeder may be
    // created before the input has been opened. A hundredth of the source's own rate is 10 ms of
    // audio: 480 frames at 48000 Hz, 441 at 44100.
    return [this, id, amplitudes] {
      auto& source = inputs.source(id);
      source.deliver(source.rate / 100, amplitudes);
    };
  }

  // Destroys the sending end, which is how the loop learns that nobody can command it any more.
  void drop_commands() { commands.reset(); }

  // One clock for the processor and the inputs' health.
  std::shared_ptr<testkit::ManualClock> clock = std::make_shared<testkit::ManualClock>();
  // Declared after the clock it is built from and before the processor: members are destroyed in
  // reverse order, so the processor closes its input while the scripted sources still exist.
  test::ScriptedInputs inputs{clock};
  std::shared_ptr<api::Signals> signals = std::make_shared<api::Signals>();
  std::shared_ptr<EngineShared> shared;
  std::optional<api::LevelsReceiver> levels;
  std::optional<CommandSender> commands;
  std::optional<Processor> processor;

 private:
  std::optional<CommandReceiver> receiver_;
};

// Whole Layer III frames of the expected bitrate at the engine rate.
void expect_whole_frames(const std::vector<encoder::Mp3Frame>& frames, std::uint32_t kbps) {
  // An empty list passes, so a test that needs frames to exist has to check their number itself.
  for (const auto& frame : frames) {
    const auto header = encoder::FrameHeader::parse(*frame);
    ASSERT_TRUE(header.has_value());
    // Equality means that a buffer holds one frame and nothing else: a split frame or two joined
    // ones would differ from the length in the header.
    EXPECT_EQ(header->frame_len, frame->size());
    EXPECT_EQ(header->bitrate, kbps);
    EXPECT_EQ(header->sample_rate, kRate);
  }
}

// The first pass fails to open the default input and starts the silence clock without producing
// anything. The other 499 passes give 441 samples each, about 191.0 frames of 1152, which the
// bounds 187 and 192 enclose.
TEST(AudioProcessor, StreamsSilenceAtTheFrameRateWhenThereIsNoInput) {
  Rig rig;  // no default input exists
  FeedProbe probe;
  rig.send(outputs_of(group_of(128, {&probe})));
  rig.run_for(5s);

  const auto frames = probe.drain();
  // LAME holds back about one frame and the splitter one more.
  EXPECT_GE(frames.size(), static_cast<std::size_t>(5 * kFramesPerSecond) - 4);
  EXPECT_LE(frames.size(), static_cast<std::size_t>(5 * kFramesPerSecond) + 1);
  expect_whole_frames(frames, 128);
  const api::Levels levels = rig.levels->latest();
  EXPECT_EQ(levels.rms_db[0], -120.0f);
  EXPECT_EQ(levels.peak_db[1], -120.0f);
  const auto status = rig.shared->input();
  EXPECT_EQ(status.state, api::InputState::Lost);
  EXPECT_EQ(status.error, "no default input device");
}

TEST(AudioProcessor, StreamsAnInputResampledToTheEngineRateAtTheFrameRate) {
  Rig rig("mic", [](auto& inputs) { inputs.add("mic", {.rate = 48000}); });
  FeedProbe probe;
  rig.send(outputs_of(group_of(64, {&probe})));
  rig.step();  // opens the input
  rig.run_for(5s, rig.feeding("mic", {0.5f, 0.5f}));

  const auto frames = probe.drain();
  // The resampler holds back up to one chunk of 1024 frames as well.
  EXPECT_GE(frames.size(), static_cast<std::size_t>(5 * kFramesPerSecond) - 5);
  EXPECT_LE(frames.size(), static_cast<std::size_t>(5 * kFramesPerSecond) + 1);
  expect_whole_frames(frames, 64);
  const api::Levels levels = rig.levels->latest();
  EXPECT_NEAR(levels.peak_db[0], -6.02f, 0.3f);
  EXPECT_NEAR(levels.rms_db[1], -9.03f, 0.3f);
  EXPECT_EQ(rig.shared->input(),
            (api::InputStatus{.device = "display mic", .state = api::InputState::Ok}));
}

TEST(AudioProcessor, TakesTheFirstTwoChannelsAndSpreadsMono) {
  struct Case {
    std::uint16_t channels;
    std::vector<float> amplitudes;
    float left_db;
    float right_db;
  };
  // In the six-channel case the surplus channels are the loudest: 0.8 is about -1.9 dB, so mixing
  // any of them into left or right would push the peak well outside the 0.1 dB tolerance.
  const std::vector<Case> cases = {
      {1, {0.5f}, -6.02f, -6.02f},
      {2, {0.5f, 0.25f}, -6.02f, -12.04f},
      {6, {0.5f, 0.25f, 0.8f, 0.8f, 0.8f, 0.8f}, -6.02f, -12.04f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    Rig rig("in", [&](auto& inputs) { inputs.add("in", {.rate = kRate, .channels = c.channels}); });
    rig.step();
    rig.run_for(500ms, rig.feeding("in", c.amplitudes));
    const api::Levels levels = rig.levels->latest();
    EXPECT_NEAR(levels.peak_db[0], c.left_db, 0.1f);
    EXPECT_NEAR(levels.peak_db[1], c.right_db, 0.1f);
  }
}

// Covers the branches of switch_input: nothing to open, a successful replacement, and a failed
// open or unusable rate, with and without an input to fall back on. The outcome names the input id
// in force afterwards, while the status may name the display name, as with "zero" and "display
// zero". An unusable rate also turns `save` off, though the command asked for it; a plain open
// failure leaves it on.
TEST(AudioProcessor, SwitchOutcomes) {
  struct Case {
    std::string name;
    std::optional<std::string> start;  // the input open (or tried) before the switch
    SetInput command;
    SwitchOutcome outcome;
    api::InputStatus status;
    std::optional<std::string> warning;
    bool start_closed;  // the input that was open is closed by the switch
  };
  const std::string not_found = "input device \"missing\" not found";
  const std::string bad_rate = "resampler 0->44100: I/O ratio out-of-range";
  const auto ok = [](std::string device) {
    return api::InputStatus{.device = std::move(device), .state = api::InputState::Ok};
  };
  const auto lost = [](std::optional<std::string> device, std::string error) {
    return api::InputStatus{device, api::InputState::Lost, error, "device_unavailable"};
  };
  const std::vector<Case> cases = {
      {"same input", "a", {"a", true}, {"a", std::nullopt, true}, ok("display a"), {}, false},
      {"another input", "a", {"b", true}, {"b", std::nullopt, true}, ok("display b"), {}, true},
      {"missing input while one is open",
       "a",
       {"missing", true},
       {"a", "could not open missing: " + not_found, true},
       ok("display a"),
       "input switch to missing failed, keeping the current input: " + not_found,
       false},
      {"default input while none is open",
       "missing",
       {std::nullopt, true},
       {std::nullopt, "could not open default input: no default input device", true},
       lost(std::nullopt, "no default input device"),
       {},
       false},
      {"input of an unusable rate while one is open",
       "a",
       {"zero", true},
       {"a", "could not open zero: " + bad_rate, false},
       ok("display a"),
       "input switch to zero failed, keeping the current input: " + bad_rate,
       false},
      {"input of an unusable rate while none is open",
       "missing",
       {"zero", true},
       {"zero", "could not open zero: " + bad_rate, false},
       lost("display zero", bad_rate),
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.start, [](auto& inputs) {
      inputs.add("a", {.rate = kRate});
      inputs.add("b", {.rate = kRate});
      inputs.add("zero", {.rate = 0});
    });
    // Opens the start input, or fails to: "missing" leaves the processor without an input and with
    // its next attempt 2 s away, so the pass after the switch adds no open of its own.
    rig.step();
    const bool was_open = rig.shared->input().state == api::InputState::Ok;
    const int opens = rig.inputs.opens();
    testkit::LogCapture logs;
    rig.send(c.command);
    rig.step();

    EXPECT_EQ(rig.shared->take_switches(), std::vector<SwitchOutcome>{c.outcome});
    EXPECT_EQ(rig.shared->input(), c.status);
    // A switch costs one call of the opener, whether it succeeds or not. Asking for the input that
    // is already open costs none, yet still reports an outcome.
    EXPECT_EQ(rig.inputs.opens(), opens + (c.command.device == c.start && was_open ? 0 : 1));
    if (c.warning) {
      // The warning belongs to the case where the old input is kept. With no input open, the
      // failure shows in the status and the outcome instead.
      EXPECT_TRUE(logs.contains(log::Level::warn, *c.warning)) << logs.all_text();
    } else {
      EXPECT_FALSE(logs.contains("input switch to"));
    }
    if (was_open) {
      // Looked up just for cases whose start input did open; "missing" has no source to ask.
      EXPECT_EQ(rig.inputs.source(c.start).closed->load(), c.start_closed);
    }
    EXPECT_TRUE(rig.signals->take_dirty());
  }
}

// Both failing switches are handled in the first step of the run. The new resampler is built in a
// local variable and installed only once everything has worked, so neither failure disturbs the
// input or the resampler in use.
TEST(AudioProcessor, KeepsStreamingTheOpenInputWhenASwitchFails) {
  Rig rig("a", [](auto& inputs) {
    inputs.add("a", {.rate = kRate});
    inputs.add("zero", {.rate = 0});
  });
  rig.step();
  rig.send(SetInput{"zero", true});
  rig.send(SetInput{"missing", true});
  rig.run_for(500ms, rig.feeding("a", {0.5f, 0.5f}));
  EXPECT_EQ(rig.shared->take_switches().size(), 2u);
  EXPECT_NEAR(rig.levels->latest().peak_db[0], -6.02f, 0.1f);
  EXPECT_EQ(rig.shared->input().state, api::InputState::Ok);
}

// Loss needs silence strictly longer than 2 s. The last data is 10 ms old at the end of the fed
// second, so the 199 quiet steps reach 2.00 s and one more reaches 2.01 s, which the message
// rounds to 2.0.
TEST(AudioProcessor, DeclaresASilentDeviceLostAndReopensEveryTwoSeconds) {
  Rig rig("mic", [](auto& inputs) { inputs.add("mic", {.rate = kRate}); });
  FeedProbe probe;
  rig.send(outputs_of(group_of(128, {&probe})));
  rig.step();
  rig.run_for(1s, rig.feeding("mic", {0.5f, 0.5f}));
  rig.inputs.remove("mic");  // the device went away and stays away for now
  testkit::LogCapture logs;

  rig.run_for(1990ms);  // the last pass sees exactly 2.0 s without data: not yet lost
  EXPECT_EQ(rig.shared->input().state, api::InputState::Ok);
  rig.step();
  const std::string loss = "no audio from the input for 2.0 s";
  EXPECT_EQ(rig.shared->input(),
            (api::InputStatus{"mic", api::InputState::Lost, loss, "device_unavailable"}));
  // Fatal, so that the search result below is not dereferenced when the line was not logged.
  ASSERT_EQ(logs.count("input lost: " + loss), 1u);
  const auto entries = logs.entries();
  const auto lost = std::find_if(entries.begin(), entries.end(),
                                 [&](const auto& e) { return e.message == "input lost: " + loss; });
  ASSERT_EQ(lost->fields.size(), 1u);
  // The log names the device by its display name, whereas the status falls back to the configured
  // id, "mic".
  EXPECT_EQ(lost->fields[0].value, "display mic");
  EXPECT_TRUE(rig.inputs.source("mic").closed->load());
  probe.drain();

  // Open attempts follow every 2 s while silence keeps the stream going.
  const int opens = rig.inputs.opens();
  // The pass that declares the loss also sets the next attempt 2 s ahead, so it does not reopen at
  // once. These 199 steps end 10 ms short of that time.
  rig.run_for(1990ms);
  EXPECT_EQ(rig.inputs.opens(), opens);
  rig.step();
  EXPECT_EQ(rig.inputs.opens(), opens + 1);
  EXPECT_EQ(rig.shared->input().error, "input device \"mic\" not found");
  rig.inputs.add("mic", {.rate = kRate});
  // The failed attempt moved the next one 2 s on, so the last of these 200 steps makes it and
  // finds the input back.
  rig.run_for(2s);
  EXPECT_EQ(rig.inputs.opens(), opens + 2);
  EXPECT_EQ(rig.shared->input().state, api::InputState::Ok);
  // From the loss to the successful open, 399 passes bring 441 samples of silence each: 175959
  // samples, or 152.7 frames, against a lower bound of 152.
  EXPECT_GE(probe.drain().size(), static_cast<std::size_t>(4 * kFramesPerSecond) - 1);
}

// An open that blocks for 3 s and fails is tried again 2 s after it has ended, not at once:
// between attempts the senders get their frames at the normal rate.
TEST(AudioProcessor, ASlowFailingOpenIsRetriedTwoSecondsAfterItEnds) {
  // The two rounds reach the opener by different paths: reopen() within a pass, and switch_input()
  // while commands are handled. Both must count the delay from the clock after the attempt, not
  // from the time the pass began with.
  for (const bool by_switch : {false, true}) {
    SCOPED_TRACE(by_switch ? "switch" : "reopen");
    Rig rig(by_switch ? "missing" : "slow", [](auto& inputs) {
      inputs.refuse("slow", Error{"device busy"});
      inputs.take("slow", 3s);
    });
    FeedProbe probe;
    rig.send(outputs_of(group_of(128, {&probe})));
    rig.step();  // the first attempt: slow, or (for the switch) fast
    if (by_switch) {
      rig.send(SetInput{"slow", true});
      rig.step();
    }
    ASSERT_EQ(rig.shared->input().error, "device busy");
    const int opens = rig.inputs.opens();
    rig.step();  // the silence held up by the attempt, at most one second of it
    probe.drain();

    // With the step above, 1.99 s have gone by since the attempt ended, so the retry is due on the
    // very next step. Counting from the start of the 3 s open would have made it due at once.
    rig.run_for(1980ms);
    EXPECT_EQ(rig.inputs.opens(), opens);
    EXPECT_NEAR(static_cast<double>(probe.drain().size()), 1.98 * kFramesPerSecond, 2);
    rig.step();
    EXPECT_EQ(rig.inputs.opens(), opens + 1);
  }
}

// A reported failure is checked before the silence limit, so the input is lost on the next pass
// instead of after 2 s.
TEST(AudioProcessor, ACaptureFailureLosesTheInput) {
  Rig rig("mic", [](auto& inputs) { inputs.add("mic", {.rate = kRate}); });
  rig.step();
  testkit::LogCapture logs;
  rig.inputs.source("mic").health->fail(Error{"device unplugged"});
  rig.step();
  EXPECT_EQ(rig.shared->input(), (api::InputStatus{"mic", api::InputState::Lost, "device unplugged",
                                                   "device_unavailable"}));
  EXPECT_TRUE(logs.contains(log::Level::warn, "input lost: device unplugged"));
}

// A loopback input, because the gap of more than 5 s below would make a capture device count as
// lost and end the test's premise.
TEST(AudioProcessor, LogsTheFirstCaptureOverrunOfEachRun) {
  Rig rig("monitor",
          [](auto& inputs) { inputs.add("monitor", {.rate = kRate, .loopback = true}); });
  rig.step();
  testkit::LogCapture logs;
  InputHealth& health = *rig.inputs.source("monitor").health;
  for (int i = 0; i < 3; ++i) {  // one run: overruns a pass apart
    health.count_overrun();
    rig.step();
  }
  rig.step();
  EXPECT_EQ(logs.count("capture overrun"), 1u) << logs.all_text();
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "capture overrun: audio was lost (1 overruns so far)"));

  rig.step(Processor::kOverrunRunGap + 10ms);  // quiet long enough: the next one starts a run
  // The last overrun was seen 10 ms + 5.01 s + 10 ms = 5.03 s before the next pass, beyond the 5 s
  // gap. The count in the message includes the two overruns that were not logged, hence 4 and not
  // 2.
  health.count_overrun();
  rig.step();
  EXPECT_EQ(logs.count("capture overrun"), 2u) << logs.all_text();
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "capture overrun: audio was lost (4 overruns so far)"));
}

TEST(AudioProcessor, SleepsUntilTheNextDeliveryOfTheInputIsDue) {
  Rig rig("mic", [](auto& inputs) {
    inputs.add("mic", {.rate = kRate, .delivery_period = 50ms});
    inputs.add("tone", {.rate = kRate});
  });
  rig.step();
  auto& source = rig.inputs.source("mic");
  // A twentieth of the rate is 2205 frames, the 50 ms that this input delivers at a time.
  source.deliver(kRate / 20, {0.1f, 0.1f});
  rig.step(0ms);  // a delivery just now: the next one is due in 50 ms
  EXPECT_EQ(rig.processor->next_wait(), 50ms + Processor::kDeliveryMargin);
  rig.step(20ms);  // nothing new: looked at again soon
  EXPECT_EQ(rig.processor->next_wait(), Processor::kCommandWait);
  source.deliver(kRate / 20, {0.1f, 0.1f});
  // The wait is measured from the delivery, not from the read: 50 ms + 2 ms - 30 ms = 22 ms.
  // Measured from the read it would be 52 ms, and the next delivery would lie in the ring for 30
  // ms too long.
  rig.clock->advance(30ms);  // read 30 ms after it came
  rig.step(0ms);
  EXPECT_EQ(rig.processor->next_wait(), 20ms + Processor::kDeliveryMargin);

  // An input that delivers as often as the loop looks keeps the loop's own rhythm.
  rig.send(SetInput{.device = "tone", .save = false});
  rig.step();
  rig.inputs.source("tone").deliver(kRate / 100, {0.1f, 0.1f});
  rig.step(0ms);
  EXPECT_EQ(rig.processor->next_wait(), Processor::kCommandWait);
}

TEST(AudioProcessor, TheStatusCodeFollowsTheKindOfTheErrorNeverItsText) {
  const struct {
    Error error;
    std::string code;
  } cases[] = {
      {{"application not running: player", ErrorKind::app_not_running}, "app_not_running"},
      {{"system audio recording is not allowed by the sound server (Access denied)",
        ErrorKind::access_denied},
       "capture_permission_denied"},
      {{"input device \"mic\" not found", ErrorKind::not_found}, "device_unavailable"},
      {{"mic: Connection refused"}, "device_unavailable"},
      // The words that tell a cause in the text decide nothing by themselves.
      {{"application not running"}, "device_unavailable"},
      {{"system audio recording is not allowed"}, "device_unavailable"},
      {{"Application not running", ErrorKind::app_not_running}, "app_not_running"},
      {{"", ErrorKind::access_denied}, "capture_permission_denied"},
  };
  for (const auto& c : cases) {
    // Both rounds expect the same status, since the error travels whole, text and kind together,
    // from the opener or from the input's health into the shared status.
    const api::InputStatus lost{"mic", api::InputState::Lost, c.error.text, c.code};
    // Opening fails with the error ...
    Rig refused("mic", [&](auto& inputs) { inputs.refuse("mic", c.error); });
    refused.step();
    EXPECT_EQ(refused.shared->input(), lost) << c.error.text;
    // ... or the open input fails with it later.
    Rig failed("mic", [](auto& inputs) { inputs.add("mic", {.rate = kRate}); });
    failed.step();
    failed.inputs.source("mic").health->fail(c.error);
    failed.step();
    EXPECT_EQ(failed.shared->input(), lost) << c.error.text;
  }
}

// Silence starts once the input has been quiet for more than 250 ms, and the pass that notices it
// only starts the silence clock, so the first samples come one pass later. Five seconds are well
// past the 2 s limit for capture devices; a single open proves that the loopback was not closed
// and reopened in between.
TEST(AudioProcessor, FillsAQuietLoopbackWithSilenceAndNeverDropsIt) {
  Rig rig("loopback:out",
          [](auto& inputs) { inputs.add("loopback:out", {.rate = kRate, .loopback = true}); });
  FeedProbe probe;
  rig.send(outputs_of(group_of(128, {&probe})));
  rig.run_for(250ms);
  EXPECT_TRUE(probe.drain().empty());  // the first 250 ms are not filled
  rig.run_for(5s);
  EXPECT_EQ(rig.shared->input().state, api::InputState::Ok);
  EXPECT_EQ(rig.inputs.opens(), 1);
  EXPECT_GE(probe.drain().size(), static_cast<std::size_t>(5 * kFramesPerSecond) - 5);
}

TEST(AudioProcessor, AfterAStallGeneratesAtMostOneSecondOfSilence) {
  Rig rig;
  FeedProbe probe;
  rig.send(outputs_of(group_of(128, {&probe})));
  rig.run_for(1s);
  probe.drain();
  // The pass finds 7 s of backlog, produces 44100 samples (38.3 frames) and moves the silence
  // clock to the present. Without that jump the following passes would each add another full
  // second until the backlog was gone, and the count for the next second would be far too high.
  rig.step(7s);
  const std::size_t burst = probe.drain().size();
  EXPECT_LE(burst, static_cast<std::size_t>(kFramesPerSecond) + 1);
  EXPECT_GE(burst, static_cast<std::size_t>(kFramesPerSecond) - 1);
  rig.run_for(1s);
  EXPECT_NEAR(static_cast<double>(probe.drain().size()), kFramesPerSecond, 1.5);
}

// Samples that are not numbers, or infinite, as a broken driver may deliver them, are silenced
// where they enter: the meters, the leveller and the encoder go on with the tone that follows.
TEST(AudioProcessor, NonFiniteSamplesDoNotPoisonTheChain) {
  Rig rig("mic", [](auto& inputs) { inputs.add("mic", {.rate = kRate}); });
  FeedProbe probe;
  rig.send(outputs_of(group_of(128, {&probe})));
  rig.send(SetLoudness{.target = -16.0f, .max_gain = 12.0f, .enabled = true});
  rig.step();
  ScriptedSource& mic = rig.inputs.source("mic");
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> burst;
  for (int f = 0; f < 441; ++f) {
    // In stereo, NaN and negative infinity fall on the left channel, positive infinity and 0.5 on
    // the right, so both sides are hit.
    burst.insert(burst.end(), {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 0.5f});
  }
  rig.run_for(100ms, [&] {
    // Pushed into the ring directly, since the values are no sine; the health is therefore touched
    // by hand. 882 samples are 441 stereo frames, 10 ms.
    mic.producer.push(std::span<const float>(burst).first(2 * 441));
    mic.health->touch();
  });
  // Gives the leveller time to settle before the second that is measured; the frames made
  // meanwhile are thrown away.
  rig.run_for(4s, rig.feeding("mic", {0.5f, 0.5f}));
  probe.drain();
  rig.run_for(1s, rig.feeding("mic", {0.5f, 0.5f}));

  const api::Levels levels = rig.levels->latest();
  for (std::size_t c = 0; c < 2; ++c) {
    // Comparisons with NaN are false, so these checks fail for a poisoned meter as well as for a
    // silent one.
    EXPECT_GT(levels.rms_db[c], -30.0f) << c;
    EXPECT_GT(levels.peak_db[c], -30.0f) << c;
    EXPECT_LE(levels.peak_db[c], 0.0f) << c;
  }
  ASSERT_TRUE(levels.loudness_lufs.has_value());
  EXPECT_NEAR(*levels.loudness_lufs, -16.0f, 3.0f);  // the leveller meets its target
  EXPECT_TRUE(std::isfinite(levels.agc_gain_db));
  const auto frames = probe.drain();
  EXPECT_NEAR(static_cast<double>(frames.size()), kFramesPerSecond, 2);
  expect_whole_frames(frames, 128);
}

TEST(AudioProcessor, HandlesQueuedCommandsInOrderBeforeTheNextBlock) {
  Rig rig("a", [](auto& inputs) {
    inputs.add("a", {.rate = kRate});
    inputs.add("b", {.rate = kRate});
  });
  rig.step();
  ASSERT_EQ(rig.inputs.opens(), 1);

  testkit::LogCapture logs;
  // A restart closes the input and makes an open due now, but leaves the opening to the pass. The
  // second restart finds nothing left to close, and the one pass after both opens once.
  rig.send(Restart{});
  rig.send(Restart{});
  rig.step();
  EXPECT_EQ(rig.inputs.opens(), 2);  // two restarts, one reopen
  EXPECT_EQ(logs.count("audio engine restart"), 2u);
  EXPECT_EQ(rig.shared->input().state, api::InputState::Ok);

  // Unlike restarts, switches open their input while they are handled, so both take effect in turn
  // and report separately, each with its own `save`.
  rig.send(SetInput{"b", false});
  rig.send(SetInput{"a", true});
  ASSERT_TRUE(rig.step());
  EXPECT_EQ(rig.shared->take_switches(),
            (std::vector<SwitchOutcome>{{"b", std::nullopt, false}, {"a", std::nullopt, true}}));
  EXPECT_EQ(rig.shared->input().device, "display a");

  // Shutdown ends the step at once: the switch queued behind it is not handled and no pass runs.
  rig.send(Shutdown{});
  rig.send(SetInput{"b", true});
  EXPECT_FALSE(rig.step());
  EXPECT_TRUE(rig.shared->take_switches().empty());
}

TEST(AudioProcessor, PublishesLevelsEveryFiftyMillisecondsAndASummaryEverySecond) {
  Rig rig("mic", [](auto& inputs) { inputs.add("mic", {.rate = kRate}); });
  rig.step();
  const auto feed = rig.feeding("mic", {0.5f, 0.5f});
  const std::uint64_t start = rig.levels->version();
  // Levels follow the audio processed, not the clock: 2205 samples are 50 ms, and integer division
  // gives 0 for passes 1 to 4 and 1 from the fifth.
  for (int pass = 1; pass <= 20; ++pass) {
    feed();
    rig.step();
    // 441 frames a pass: the fifth pass completes 2205 frames.
    EXPECT_EQ(rig.levels->version() - start, static_cast<std::uint64_t>(pass / 5)) << pass;
  }

  // The summary is replaced at one-second marks only, also after a second without audio.
  EXPECT_EQ(rig.shared->summary().peak_db[0], -120.0f);
  // The summary period runs from the processor's construction: 10 ms for the opening step, 200 ms
  // for the passes above and these 780 ms make 990 ms.
  rig.run_for(780ms, feed);  // 990 ms since the start
  EXPECT_EQ(rig.shared->summary().peak_db[0], -120.0f);
  rig.run_for(10ms, feed);
  EXPECT_NEAR(rig.shared->summary().peak_db[0], -6.02f, 0.1f);
  rig.run_for(990ms);  // the input delivers nothing (not yet lost)
  EXPECT_NEAR(rig.shared->summary().peak_db[0], -6.02f, 0.1f);
  // At 2.0 s the second summary is due. It covers passes that had no block at all, so it falls to
  // silence instead of repeating the old values.
  rig.step();
  EXPECT_EQ(rig.shared->summary().peak_db[0], -120.0f);
  EXPECT_EQ(rig.shared->summary().rms_db[1], -120.0f);
}

TEST(AudioProcessor, NoOutputsStopsEncodingWhileMetersGoOn) {
  Rig rig("mic", [](auto& inputs) { inputs.add("mic", {.rate = kRate}); });
  FeedProbe probe;
  rig.send(outputs_of(group_of(128, {&probe})));
  rig.step();
  const auto feed = rig.feeding("mic", {0.5f, 0.5f});
  rig.run_for(1s, feed);
  EXPECT_FALSE(probe.drain().empty());

  // An empty group list destroys the encoders. The chain still processes each block before the
  // groups are visited, so 44100 samples yield the usual 20 level updates.
  rig.send(SetOutputs{});
  const std::uint64_t version = rig.levels->version();
  rig.run_for(1s, feed);
  EXPECT_TRUE(probe.drain().empty());
  EXPECT_EQ(rig.levels->version() - version, 20u);
}

// Both probes hang on one encoder. The slow one holds five frames and is not drained while the
// loop runs: it stops accepting when the sixth arrives and keeps the five it has. The fast one is
// emptied after every step, so about 3 s of frames pass through it unhindered.
TEST(AudioProcessor, AFullQueueStopsOnlyThatSender) {
  Rig rig;
  FeedProbe slow(5);
  FeedProbe fast;
  rig.send(outputs_of(group_of(128, {&slow, &fast})));
  std::size_t received = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(rig.step());
    received += fast.drain().size();
  }
  EXPECT_FALSE(slow.accepting());
  EXPECT_TRUE(slow.overflowed());
  EXPECT_FALSE(fast.overflowed());
  EXPECT_EQ(slow.drain().size(), 5u);
  EXPECT_GE(received, static_cast<std::size_t>(3 * kFramesPerSecond) - 4);
}

// At one sample rate a frame spans 1152 samples whatever its bitrate, so the two encoders turn the
// same blocks into nearly the same number of frames; only the frame sizes differ.
TEST(AudioProcessor, GroupsOfDifferentBitratesShareTheBlocks) {
  Rig rig;
  FeedProbe low;
  FeedProbe high;
  SetOutputs command;
  command.groups.push_back(group_of(64, {&low}));
  command.groups.push_back(group_of(128, {&high}));
  rig.send(std::move(command));
  rig.run_for(2s);
  const auto low_frames = low.drain();
  const auto high_frames = high.drain();
  expect_whole_frames(low_frames, 64);
  expect_whole_frames(high_frames, 128);
  EXPECT_NEAR(static_cast<double>(low_frames.size()), static_cast<double>(high_frames.size()), 1);
}

// A configured rate of 0 (a value from the service that nothing checks) must not stop the
// thread: the chain runs at the default rate instead.
TEST(AudioProcessor, RunsAtTheDefaultRateWhenTheConfiguredRateIsZero) {
  // Set up without Rig, which fixes the rate at 44100. The encoder below is still made for 44100,
  // and its frames come at the expected pace because the default rate is the same.
  auto clock = std::make_shared<testkit::ManualClock>();
  test::ScriptedInputs inputs(clock);
  auto [sender, levels] = api::make_levels_channel();
  auto shared = std::make_shared<EngineShared>(std::make_shared<api::Signals>(), std::nullopt);
  auto [tx, rx] = make_command_channel();
  EngineSettings settings;
  settings.sample_rate = 0;
  testkit::LogCapture logs;
  Processor processor(settings, inputs.opener(), shared, std::move(sender), clock);
  FeedProbe probe;
  tx.send(outputs_of(group_of(128, {&probe})));
  for (int i = 0; i < 100; ++i) {
    clock->advance(10ms);
    ASSERT_TRUE(processor.step(rx, 0ns));
  }
  // 99 passes of 441 samples are 43659, which holds 19 full periods of 2205 and part of a
  // twentieth.
  EXPECT_EQ(levels.version(), 19u);  // the first pass only starts the silence clock
  const auto frames = probe.drain();
  EXPECT_GE(frames.size(), static_cast<std::size_t>(kFramesPerSecond) - 4);
  expect_whole_frames(frames, 128);
  EXPECT_TRUE(logs.contains(log::Level::warn, "engine sample rate 0 is not usable, using 44100"))
      << logs.all_text();
}

TEST(AudioProcessor, EndsWhenEverySenderIsGone) {
  Rig rig("a", [](auto& inputs) { inputs.add("a", {.rate = kRate}); });
  ASSERT_TRUE(rig.step());
  rig.drop_commands();
  // The queue is empty and has no sender left, so the step returns before its pass. It does not
  // clean up either: finish() is a separate call, made by run() in normal use, and it is what
  // closes the input here.
  EXPECT_FALSE(rig.step());
  rig.processor->finish();
  EXPECT_TRUE(rig.inputs.source("a").closed->load());
  EXPECT_EQ(rig.shared->input(), (api::InputStatus{"a", api::InputState::None, {}, {}}));
}

}  // namespace
}  // namespace korvale::audio
