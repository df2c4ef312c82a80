/*
 * Checks header parsing, stream cutting and whole-buffer counting against byte sequences built by
 * hand. The helpers make frames whose size comes from FrameHeader::parse itself, so the table of
 * literal headers is what pins the lengths the other tests rely on. Framer results are compared by
 * content, first over random splits of a dirty stream, then step by step around the moment sync is
 * gained.
 */
#include "core/encoder/mp3frame.hpp"

#include <gtest/gtest.h>

#include <random>

namespace korvale::encoder {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct HeaderCase {
  const char* name;
  Bytes bytes;
  std::optional<FrameHeader> expected;
};

// Fills the aggregate by position, so the arguments must keep the declaration order of
// FrameHeader's fields.
FrameHeader header(unsigned len, std::uint32_t kbps, std::uint32_t rate, std::uint32_t samples,
                   std::uint8_t version, std::uint8_t channels, bool padding) {
  return {len, kbps, rate, samples, version, channels, padding};
}

TEST(FrameHeaderTest, ParsesLayerThreeHeadersAndRefusesTheRest) {
  // Lengths are rounded down: 144 * 128000 / 44100 is 417.96, hence 417, and the padding bit adds
  // one byte. The 576-sample versions use 72 instead of 144, so 64 kbps at 22050 Hz gives 208.
  const std::vector<HeaderCase> cases = {
      {"mpeg1 128k 44.1k", {0xFF, 0xFB, 0x90, 0x00}, header(417, 128, 44100, 1152, 1, 2, false)},
      {"mpeg1 128k 44.1k padded",
       {0xFF, 0xFB, 0x92, 0x00},
       header(418, 128, 44100, 1152, 1, 2, true)},
      {"mpeg1 320k 48k", {0xFF, 0xFB, 0xE4, 0x40}, header(960, 320, 48000, 1152, 1, 2, false)},
      {"mpeg1 mono, protection bit clear",
       {0xFF, 0xFA, 0x94, 0xC0},
       header(384, 128, 48000, 1152, 1, 1, false)},
      {"mpeg2 64k 22.05k", {0xFF, 0xF3, 0x80, 0x00}, header(208, 64, 22050, 576, 2, 2, false)},
      {"mpeg2.5 8k 8k", {0xFF, 0xE3, 0x18, 0x00}, header(72, 8, 8000, 576, 25, 2, false)},
      {"layer I", {0xFF, 0xFF, 0x90, 0x00}, std::nullopt},
      {"layer II", {0xFF, 0xFD, 0x90, 0x00}, std::nullopt},
      {"reserved version", {0xFF, 0xEB, 0x90, 0x00}, std::nullopt},
      {"free format", {0xFF, 0xFB, 0x00, 0x00}, std::nullopt},
      {"bitrate index 15", {0xFF, 0xFB, 0xF0, 0x00}, std::nullopt},
      {"sample-rate index 3", {0xFF, 0xFB, 0x9C, 0x00}, std::nullopt},
      {"no sync byte", {0xFE, 0xFB, 0x90, 0x00}, std::nullopt},
      {"short sync", {0xFF, 0xDB, 0x90, 0x00}, std::nullopt},
      {"three bytes", {0xFF, 0xFB, 0x90}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = FrameHeader::parse(c.bytes);
    ASSERT_EQ(h.has_value(), c.expected.has_value());
    // The assertion above makes both sides agree, so leaving here also keeps c.expected from being
    // dereferenced when empty.
    if (!h) continue;
    EXPECT_EQ(h->frame_len, c.expected->frame_len);
    EXPECT_EQ(h->bitrate, c.expected->bitrate);
    EXPECT_EQ(h->sample_rate, c.expected->sample_rate);
    EXPECT_EQ(h->samples, c.expected->samples);
    EXPECT_EQ(h->version, c.expected->version);
    EXPECT_EQ(h->channels, c.expected->channels);
    EXPECT_EQ(h->padding, c.expected->padding);
  }
}

// A frame with a real header and a body that never contains 0xFF.
Bytes frame(std::uint8_t byte2, std::uint8_t fill) {
  Bytes f = {0xFF, 0xFB, byte2, 0x00};
  // byte2 must form a header that parse accepts, since the result is dereferenced unchecked; 0x90
  // gives 417 bytes and 0x92 gives 418.
  f.resize(FrameHeader::parse(f)->frame_len, fill);
  return f;
}

Bytes join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<Bytes> contents(const std::vector<Mp3Frame>& frames) {
  std::vector<Bytes> out;
  // Copies the bytes out because comparing the shared pointers would compare addresses.
  for (const auto& f : frames) out.push_back(*f);
  return out;
}

TEST(Mp3FramerTest, RandomSplitsGiveTheSameFramesAndGarbageIsSkipped) {
  std::vector<Bytes> frames;
  // Each frame gets its own fill byte, so a lost, repeated or reordered frame shows up in the
  // comparison.
  for (int i = 0; i < 12; ++i) frames.push_back(frame(i % 3 == 0 ? 0x92 : 0x90, 0x10 + i));
  // A lone header whose computed length does not land on another header, stray sync bytes, and
  // plain noise, before the stream and between two of its frames.
  const Bytes fake = join({{0xFF, 0xFB, 0x90, 0x00}, Bytes(50, 0x01)});
  const Bytes noise = {0x00, 0xFF, 0x12, 0xFF, 0xE0, 0x33, 0x44};
  // The fake header sits at 7 and claims 417 bytes, pointing to 424. The first real frame starts
  // at 68, so that position is fill inside it and the fake is refused.
  Bytes stream = join({noise, fake, noise});
  for (std::size_t i = 0; i < frames.size(); ++i) {
    stream.insert(stream.end(), frames[i].begin(), frames[i].end());
    if (i == 5) {
      // Noise first: right after an in-sync frame a header is trusted on its own.
      stream.insert(stream.end(), noise.begin(), noise.end());
      stream.insert(stream.end(), fake.begin(), fake.end());
    }
  }

  std::mt19937 rng(42);
  for (int trial = 0; trial < 40; ++trial) {
    Mp3Framer framer;
    std::vector<Mp3Frame> out;
    std::size_t at = 0;
    while (at < stream.size()) {
      // Trial 0 pushes the whole stream at once; later trials push 0 to 699 bytes, so empty pushes
      // can occur too. The fixed seed repeats the same splits on every run.
      const std::size_t n =
          std::min<std::size_t>(rng() % 700 + (trial == 0 ? 1000000 : 0), stream.size() - at);
      framer.push(std::span(stream).subspan(at, n), out);
      at += n;
    }
    ASSERT_EQ(contents(out), frames) << "trial " << trial;
  }
}

TEST(Mp3FramerTest, FirstFrameWaitsForTheNextHeaderThenFramesFlowOneByOne) {
  const Bytes a = frame(0x90, 0x11);
  const Bytes b = frame(0x92, 0x22);
  Mp3Framer framer;
  std::vector<Mp3Frame> out;
  framer.push(a, out);
  EXPECT_TRUE(out.empty());
  framer.push(std::span(b).first(3), out);
  EXPECT_TRUE(out.empty());
  // The fourth byte completes b's header, which confirms a and releases it while b's body is still
  // outstanding.
  framer.push(std::span(b).subspan(3, 1), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(*out[0], a);
  EXPECT_TRUE(framer.synced());
  // In sync, a complete frame goes out without waiting for the one after it.
  framer.push(std::span(b).subspan(4), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(*out[1], b);
}

TEST(FrameRunTest, CountsWholeFramesAndJudgesBoundaries) {
  const Bytes f = frame(0x90, 0x10);
  // 417 + 417 + 200 bytes: the cut third frame still has its header, so the count is 2 and the run
  // stays clean.
  const Bytes two_and_half = join({f, f, Bytes(f.begin(), f.begin() + 200)});
  const struct {
    const char* name;
    Bytes bytes;
    std::size_t count;
    bool clean;
    bool boundary;
  } cases[] = {
      {"empty", {}, 0, true, false},
      {"three bytes", {0xFF, 0xFB, 0x90}, 0, true, false},
      {"no header at 0", {0x00, 0xFF, 0xFB, 0x90, 0x00}, 0, false, false},
      {"one frame", f, 1, true, false},
      {"one frame and a header", join({f, Bytes(f.begin(), f.begin() + 4)}), 1, true, true},
      {"two and a half frames", two_and_half, 2, true, true},
      {"garbage after a frame", join({f, Bytes(10, 0x00)}), 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = count_frames(c.bytes);
    EXPECT_EQ(run.count, c.count);
    EXPECT_EQ(run.clean, c.clean);
    EXPECT_EQ(starts_on_frame_boundary(c.bytes), c.boundary);
  }
}

}  // namespace
}  // namespace korvale::encoder
