/*
 * Drives the engine with real threads: commands go in through send, and the tests poll the status,
 * the levels and the encoded frames until the processing thread has caught up. Scripted or fake
 * inputs replace the hardware, and one opener throws on purpose. What an opener captures by
 * reference is declared before the engine, so it outlives the thread that the engine's destructor
 * joins.
 */
#include "core/audio/audio_engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/inputs.hpp"
#include "core/encoder/lame.hpp"
#include "testing/audio/engine_test_support.hpp"
#include "testing/audio/fake_host.hpp"
#include "testing/eventually.hpp"
#include "testing/threads.hpp"

namespace korvale::audio {
namespace {

using namespace std::chrono_literals;

// Real threads and real time: waits poll with a generous deadline.
using testkit::eventually;

SetOutputs one_group(test::FeedProbe& probe) {
  SetOutputs command;
  command.groups.push_back(
      OutputGroup{std::move(*encoder::Mp3Encoder::create(128, 44100)), {probe.feed()}});
  return command;
}

TEST(AudioEngine, StreamsFromItsThreadAndShutsDownOnce) {
  test::ScriptedInputs inputs;  // no input at all: silence
  auto [levels_tx, levels] = api::make_levels_channel();
  auto signals = std::make_shared<api::Signals>();
  auto engine = AudioEngine::start({}, inputs.opener(), std::move(levels_tx), signals);
  ASSERT_TRUE(engine.has_value());
  AudioEngine& audio = **engine;

  test::FeedProbe probe;
  audio.send(one_group(probe));
  std::size_t frames = 0;
  // The count adds up what the polls drained, since the frames need not arrive together.
  EXPECT_TRUE(eventually([&] { return (frames += probe.drain().size()) >= 20; }));
  // Linux limits thread names to 15 characters, so the last letter of kThreadName is missing.
  EXPECT_EQ(testkit::threads_named("audio-processin"), 1);
  EXPECT_TRUE(eventually([&] { return levels.version() > 0; }));
  EXPECT_EQ(audio.input_status().error, "no default input device");
  EXPECT_GT(signals->input_changes.load(), 0u);

  audio.shutdown();
  EXPECT_EQ(audio.input_status().state, api::InputState::None);
  EXPECT_EQ(testkit::threads_named("audio-processin"), 0);
  // The thread handle is empty by now, so this call has nothing to join.
  audio.shutdown();
  audio.send(one_group(probe));  // dropped, its encoder closed here
  audio.send(SetInput{"x", true});
  // A SetInput sent after the end makes no outcome, not even a failed one.
  EXPECT_TRUE(audio.take_switch_outcomes().empty());
}

// The thread ends by an exception (here: opening an input throws): the status says so and the
// engine is told, instead of showing an input that no longer streams as ok.
TEST(AudioEngine, AnExceptionThatEndsTheThreadIsShownInTheStatus) {
  test::ScriptedInputs inputs;
  inputs.add("mic", {.rate = 44100});
  InputOpener opener = [&inputs](const std::optional<std::string>& id,
                                 bool dev) -> std::expected<OpenInput, Error> {
    // Throws instead of returning an Error, so the failure bypasses the normal error path and
    // reaches the catch around the processor.
    if (id == "broken") throw std::runtime_error("driver crashed");
    return inputs.opener()(id, dev);
  };
  auto [levels_tx, levels] = api::make_levels_channel();
  auto signals = std::make_shared<api::Signals>();
  EngineSettings settings;
  settings.input = "mic";
  auto engine = AudioEngine::start(settings, opener, std::move(levels_tx), signals);
  ASSERT_TRUE(engine.has_value());
  AudioEngine& audio = **engine;
  ASSERT_TRUE(eventually([&] { return audio.input_status().state == api::InputState::Ok; }));
  // Clears the flag raised while mic was opened, so the later check needs a new signal to pass.
  signals->take_dirty();

  audio.send(SetInput{"broken", true});
  ASSERT_TRUE(eventually([&] { return audio.input_status().state == api::InputState::None; }));
  // The device stays the one that streamed before, since the failing switch did not replace it.
  // The kind is the default of an Error made from text alone.
  EXPECT_EQ(audio.input_status(),
            (api::InputStatus{"display mic", api::InputState::None,
                              "audio processing stopped: driver crashed", "device_unavailable"}));
  EXPECT_TRUE(signals->take_dirty());
  audio.shutdown();
  // The exception came before an outcome for the switch was recorded.
  EXPECT_TRUE(audio.take_switch_outcomes().empty());
}

TEST(AudioEngine, CapturesADeviceOpenedByName) {
  auto host = std::make_shared<testkit::FakeHost>();
  testkit::FakeDeviceSpec spec;
  spec.name = "Mic";
  spec.config = StreamFormat{44100, 6, SampleFormat::f32};
  auto mic = host->add(spec);
  const Inputs inputs(host);
  auto [levels_tx, levels] = api::make_levels_channel();
  auto engine = AudioEngine::start(
      {.input = "Mic", .loudness = {}, .gain_db = 0.0f, .sample_rate = 44100, .dev_inputs = false},
      [&inputs](const auto& id, bool dev) { return inputs.open_input(id, dev); },
      std::move(levels_tx), std::make_shared<api::Signals>());
  ASSERT_TRUE(engine.has_value());
  ASSERT_TRUE(eventually([&] { return (*engine)->input_status().state == api::InputState::Ok; }));
  EXPECT_EQ((*engine)->input_status().device, "Mic");
  ASSERT_TRUE(mic->last_stream() && mic->last_stream()->started);

  // The test plays the device's capture thread: 10 ms buffers of six channels.
  std::vector<float> buffer(441 * 6);
  double phase = 0.0;
  // Peaks of 0.5 and 0.25 are -6.02 and -12.04 dB (20 * log10). The other four channels are
  // louder, about -1.94 dB, so swapped channels or a downmix that includes them would miss the
  // expected levels.
  const std::vector<float> amplitudes = {0.5f, 0.25f, 0.8f, 0.8f, 0.8f, 0.8f};
  const auto deliver = [&] {
    // The phase runs on across buffers, which keeps the sine free of jumps.
    for (std::size_t f = 0; f < 441; ++f, phase += 2 * std::numbers::pi * 1000.0 / 44100) {
      for (std::size_t c = 0; c < 6; ++c) {
        buffer[f * 6 + c] = amplitudes[c] * static_cast<float>(std::sin(phase));
      }
    }
    mic->last_stream()->on_data(SampleBuffer{SampleFormat::f32, buffer.data(), buffer.size()});
    std::this_thread::sleep_for(10ms);
  };
  EXPECT_TRUE(eventually([&] {
    deliver();
    const api::Levels l = levels.latest();
    return std::fabs(l.peak_db[0] + 6.02f) < 0.1f && std::fabs(l.peak_db[1] + 12.04f) < 0.1f;
  }));
  (*engine)->shutdown();
  // Shutdown has joined the thread, so the stream must be closed already, without polling.
  EXPECT_TRUE(mic->last_stream()->destroyed);
}

}  // namespace
}  // namespace korvale::audio
