/*
 * Tests the capture callbacks on their own, then open_stream and the device names against fake
 * devices. The fixture builds a ring, a health on a manual clock and the callbacks that feed both;
 * a test calls on_data or on_error as a device would and looks at the drained samples, the overrun
 * count or the health. Time moves only when the clock is advanced, so silent_for can be compared
 * exactly.
 */
#include "core/audio/capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "testing/audio/fake_host.hpp"
#include "testing/audio/print.hpp"
#include "testing/manual_clock.hpp"

namespace korvale::audio {
namespace {

using namespace std::chrono_literals;
using testkit::FakeDeviceSpec;
using testkit::FakeHost;

class CaptureCallbacksTest : public ::testing::Test {
 protected:
  // A ring of `capacity` samples whose first `prefill` slots are already taken.
  void make(std::size_t capacity, std::size_t prefill, SampleFormat format = SampleFormat::f32,
            std::uint16_t channels = 2) {
    auto [producer, consumer] = make_sample_ring(capacity);
    std::vector<float> old(prefill);
    // Old samples are negative and count down from -1, so they can't be mistaken for the new
    // audio, which starts at 0.
    for (std::size_t i = 0; i < prefill; ++i) old[i] = -static_cast<float>(i + 1);
    producer.push(old);
    // Held in an optional because make may run several times in one test, and emplace replaces the
    // end of the earlier ring.
    consumer_.emplace(std::move(consumer));
    health_ = InputHealth::create(clock_);
    callbacks_ = capture_callbacks(format, channels, std::move(producer), health_);
    clock_->advance(5s);  // so that a touch is visible
  }
  std::vector<float> drain() {
    std::vector<float> out(consumer_->available());
    consumer_->pop(out);
    return out;
  }

  std::shared_ptr<testkit::ManualClock> clock_ = std::make_shared<testkit::ManualClock>();
  std::optional<RingConsumer> consumer_;
  std::shared_ptr<InputHealth> health_;
  CaptureCallbacks callbacks_;
};

TEST_F(CaptureCallbacksTest, FullRingDropsTheNewestAudioAndStillTouches) {
  // 110 slots less 10 leave room for 100 of the 480 samples, so the first 100 must arrive and the
  // other 380 are dropped.
  make(110, 10);
  std::vector<float> buffer(480);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i) / 1000.0f;
  callbacks_.on_data(SampleBuffer{SampleFormat::f32, buffer.data(), buffer.size()});

  const std::vector<float> got = drain();
  ASSERT_EQ(got.size(), 110u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(got[i], -static_cast<float>(i + 1));
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(got[10 + i], buffer[i]);
  // make advanced the clock by 5 s, so zero proves that the callback touched the health.
  EXPECT_EQ(health_->silent_for(), 0ns);

  // Nothing fits any more: the health is touched all the same.
  make(10, 10);
  callbacks_.on_data(SampleBuffer{SampleFormat::f32, buffer.data(), buffer.size()});
  EXPECT_EQ(health_->silent_for(), 0ns);
}

TEST_F(CaptureCallbacksTest, CountsEveryBufferThatDidNotFitAndEveryReportedOverrun) {
  make(110, 10);
  const std::vector<float> buffer(50, 0.5f);
  const SampleBuffer fifty{SampleFormat::f32, buffer.data(), buffer.size()};
  callbacks_.on_data(fifty);
  callbacks_.on_data(fifty);  // fills the ring exactly
  EXPECT_EQ(health_->overruns(), 0u);
  // No slot is left, so this buffer counts as one overrun, however many samples it loses.
  callbacks_.on_data(fifty);
  EXPECT_EQ(health_->overruns(), 1u);
  drain();
  callbacks_.on_data(fifty);
  EXPECT_EQ(health_->overruns(), 1u);

  // An xrun reported by the device adds to the same counter and is no failure.
  callbacks_.on_error(StreamError{StreamErrorKind::xrun, "overrun"});
  EXPECT_EQ(health_->overruns(), 2u);
  EXPECT_FALSE(health_->failed());
}

// A ring of an odd size used to take half a frame when full, after which every later frame
// came out with left and right swapped.
TEST_F(CaptureCallbacksTest, WritesWholeFramesOnlySoChannelsNeverSwap) {
  // Nine slots hold four stereo frames and one spare slot. The 12 offered samples are cut to 8;
  // popping 4 leaves 5 free, of which the next round fills 4. The odd size also makes a frame
  // straddle the ring's end, so both parts of the free space are used.
  make(9, 0);
  const std::vector<float> frames{1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1};
  std::vector<float> out(4);
  for (int round = 0; round < 5; ++round) {
    callbacks_.on_data(SampleBuffer{SampleFormat::f32, frames.data(), frames.size()});
    const std::size_t n = consumer_->pop(out);
    ASSERT_EQ(n % 2, 0u);
    for (std::size_t i = 0; i < n; i += 2) {
      EXPECT_EQ(out[i], 1.0f) << "round " << round;
      EXPECT_EQ(out[i + 1], -1.0f) << "round " << round;
    }
  }
}

TEST_F(CaptureCallbacksTest, ConvertsItsOwnFormatAndIgnoresOthers) {
  make(64, 0, SampleFormat::i16, 1);
  const std::int16_t samples[] = {-32768, 16384};
  const float floats[] = {0.5f, 0.5f};

  // Read as i16, the bytes of these floats would be noise, so the buffer is dropped whole before
  // the health is touched.
  callbacks_.on_data(SampleBuffer{SampleFormat::f32, floats, 2});
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(health_->silent_for(), 5s);  // a foreign buffer does not count as data

  callbacks_.on_data(SampleBuffer{SampleFormat::i16, samples, 2});
  // -32768 / 32768 is -1.0 and 16384 / 32768 is 0.5.
  EXPECT_EQ(drain(), (std::vector<float>{-1.0f, 0.5f}));
  EXPECT_EQ(health_->silent_for(), 0ns);
}

TEST_F(CaptureCallbacksTest, OnlyRealFailuresFailTheInputAndTheFirstTextStays) {
  make(16, 0);
  callbacks_.on_error({StreamErrorKind::xrun, "overrun"});
  callbacks_.on_error({StreamErrorKind::rerouted, "moved"});
  callbacks_.on_error({StreamErrorKind::realtime_refused, "no rt"});
  EXPECT_FALSE(health_->failed());

  callbacks_.on_error({StreamErrorKind::device_not_available, "the device is gone"});
  // This kind fails a health too, but here its text must not replace the one already stored.
  callbacks_.on_error({StreamErrorKind::backend, "later failure"});
  EXPECT_TRUE(health_->failed());
  EXPECT_EQ(health_->error(), (Error{"the device is gone"}));
}

TEST_F(CaptureCallbacksTest, AFailureKeepsTheKindOfItsCause) {
  const struct {
    StreamErrorKind stream;
    ErrorKind kind;
  } cases[] = {{StreamErrorKind::device_not_available, ErrorKind::unavailable},
               {StreamErrorKind::backend, ErrorKind::unavailable},
               {StreamErrorKind::access_denied, ErrorKind::access_denied}};
  for (const auto& c : cases) {
    // Each case needs a fresh health, as the first error stays.
    make(16, 0);
    callbacks_.on_error({c.stream, "failed"});
    EXPECT_EQ(health_->error(), (Error{"failed", c.kind}));
  }
}

TEST(OpenStream, RunsTheStreamWithATwoSecondRing) {
  FakeHost host;
  auto device = host.add(FakeDeviceSpec{.name = "Mic"});
  // 2 * rate * channels gives 192000 and 88200. The last case comes to just 4000 and is raised to
  // the minimum of 8192.
  const struct {
    StreamFormat format;
    std::size_t capacity;
  } cases[] = {{{48000, 2, SampleFormat::f32}, 192000},
               {{44100, 1, SampleFormat::i16}, 88200},
               {{1000, 2, SampleFormat::f32}, 8192}};
  for (const auto& c : cases) {
    auto input = open_stream(*device, "Mic", c.format, true);
    ASSERT_TRUE(input) << input.error().text;
    EXPECT_EQ(input->consumer.capacity(), c.capacity);
    EXPECT_EQ(input->rate, c.format.sample_rate);
    EXPECT_EQ(input->channels, c.format.channels);
    EXPECT_TRUE(input->loopback);
    EXPECT_EQ(input->name, "Mic");
    EXPECT_TRUE(input->guards.empty());
    EXPECT_FALSE(input->health->failed());
    auto stream = device->last_stream();
    EXPECT_TRUE(stream->started);
    EXPECT_EQ(stream->format.format, c.format.format);

    // The callbacks feed this input's ring; closing the input destroys the stream.
    const float one[] = {0.25f, 0.5f};
    // The samples are floats, which the i16 stream would ignore.
    if (c.format.format == SampleFormat::f32) {
      stream->on_data(SampleBuffer{SampleFormat::f32, one, 2});
      EXPECT_EQ(input->consumer.available(), 2u);
    }
    // Overwriting the result destroys the OpenInput and with it the stream it owns.
    input = std::unexpected(Error{"closed"});
    EXPECT_TRUE(stream->destroyed);
  }
}

TEST(OpenStream, FailuresNameTheDeviceUnlessRecordingWasRefused) {
  FakeHost host;
  const std::string refusal = "system audio recording is not allowed";
  auto broken = host.add(FakeDeviceSpec{.name = "Mic", .build_error = "Connection refused"});
  auto stuck = host.add(FakeDeviceSpec{.name = "Line", .start_error = "Not supported"});
  auto refused = host.add(FakeDeviceSpec{
      .name = "Guarded", .build_error = refusal, .error_kind = ErrorKind::access_denied});
  auto stopped = host.add(FakeDeviceSpec{
      .name = "Booth", .start_error = refusal, .error_kind = ErrorKind::access_denied});
  const StreamFormat format{48000, 2, SampleFormat::f32};

  EXPECT_EQ(open_stream(*broken, "Mic", format, false).error(), (Error{"Mic: Connection refused"}));
  EXPECT_EQ(open_stream(*stuck, "Line", format, false).error(), (Error{"Line: Not supported"}));
  // The stream was built before its start failed, so it must not be left open.
  EXPECT_TRUE(stuck->last_stream()->destroyed);
  // The refusal text comes back without the device name, whether the build fails, as here, or the
  // start, as below.
  EXPECT_EQ(open_stream(*refused, "Guarded", format, false).error(),
            (Error{refusal, ErrorKind::access_denied}));
  EXPECT_EQ(open_stream(*stopped, "Booth", format, false).error(),
            (Error{refusal, ErrorKind::access_denied}));
}

TEST(DeviceNaming, DescriptionNameElseDisplayText) {
  testkit::FakeDevice described(FakeDeviceSpec{.name = "USB Mic", .id = "usb-1"});
  // With no name to use, the display text takes its place, and the unset id stays nullopt.
  testkit::FakeDevice bare(FakeDeviceSpec{.name = "", .display = "hw:1,0"});
  EXPECT_EQ(device_name(described), "USB Mic");
  EXPECT_EQ(device_id(described), "usb-1");
  EXPECT_EQ(device_name(bare), "hw:1,0");
  EXPECT_EQ(device_id(bare), std::nullopt);
  EXPECT_TRUE(names_device(described, "usb-1"));
  EXPECT_TRUE(names_device(described, "USB Mic"));
  // Matching is exact, including the case of letters.
  EXPECT_FALSE(names_device(described, "usb mic"));
}

}  // namespace
}  // namespace korvale::audio
