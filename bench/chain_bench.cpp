// Real-time factors of the audio path for one minute of stereo programme: LAME alone, the
// processing chain alone, and both together, side by side.
#include <fmt/format.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "core/dsp/processing_chain.hpp"
#include "core/dsp/resampler.hpp"
#include "core/dsp/sanitize.hpp"
#include "core/dsp/test_signals.hpp"
#include "core/encoder/lame.hpp"

namespace {

using namespace korvale;

constexpr unsigned kInputRate = 48000;
constexpr unsigned kEngineRate = 44100;
constexpr unsigned kBitrate = 128;
constexpr double kSeconds = 60.0;
constexpr int kRounds = 5;

// Music-like programme: pink noise under a wandering tone, with a quiet passage and loud peaks
// so that the leveller steers and the limiter works.
std::vector<float> programme(unsigned rate) {
  auto p = dsp::test::pink_noise(rate, 0.6, kSeconds);
  const auto tone = dsp::test::sine(rate, 220.0, 0.3, kSeconds);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double t = static_cast<double>(i / 2) / rate;
    const double envelope = (t > 20.0 && t < 28.0) ? 0.05 : 1.0 + 0.5 * std::sin(t);
    p[i] = static_cast<float>((p[i] + tone[i]) * envelope);
  }
  return p;
}

// Everything between capture and encoder, as the processing thread runs it.
class Chain {
 public:
  Chain()
      : resampler_(*dsp::StereoResampler::create(kInputRate, kEngineRate)),
        chain_(kEngineRate, {.gain_db = 2.0f,
                             .leveller_enabled = true,
                             .target_lufs = -16.0f,
                             .max_gain_db = 12.0f}) {
    block_.reserve(96000);
  }

  // Returns the processed block at the engine rate.
  std::span<float> run(std::span<float> captured) {
    dsp::sanitize_samples(captured);
    block_.clear();
    resampler_.process(captured, block_);
    chain_.process(block_);
    if (auto levels = chain_.take_due_levels()) last_ = *levels;
    metered_ += block_.size() / 2;
    if (metered_ >= kEngineRate) {
      metered_ = 0;
      last_ = chain_.take_summary();
    }
    return block_;
  }

  const dsp::MeterLevels& last() const { return last_; }

 private:
  dsp::StereoResampler resampler_;
  dsp::ProcessingChain chain_;
  std::vector<float> block_;
  dsp::MeterLevels last_;
  std::size_t metered_ = 0;
};

// CPU time of this thread: what one core spends, whatever else the machine is doing.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Best of a few rounds; each round starts with fresh stages.
double best_seconds(const std::function<void()>& round) {
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    const double start = thread_seconds();
    round();
    best = std::min(best, thread_seconds() - start);
  }
  return best;
}

// Feeds the signal in 10 ms pieces.
template <class Fn>
void in_pieces(std::vector<float>& signal, unsigned rate, Fn&& fn) {
  const std::size_t piece = 2 * rate / 100;
  for (std::size_t at = 0; at < signal.size(); at += piece) {
    fn(std::span(signal).subspan(at, std::min(piece, signal.size() - at)));
  }
}

}  // namespace

int main() {
  const auto at_input_rate = programme(kInputRate);
  const auto at_engine_rate = programme(kEngineRate);
  std::vector<encoder::Mp3Frame> frames;
  frames.reserve(64);
  std::size_t mp3_bytes = 0;

  const double lame = best_seconds([&] {
    auto enc = *encoder::Mp3Encoder::create(kBitrate, kEngineRate);
    auto signal = at_engine_rate;
    mp3_bytes = 0;
    in_pieces(signal, kEngineRate, [&](std::span<float> piece) {
      frames.clear();
      enc.encode(piece, frames);
      for (const auto& f : frames) mp3_bytes += f->size();
    });
  });

  float loudness = 0.0f;
  const double chain = best_seconds([&] {
    Chain c;
    auto signal = at_input_rate;
    in_pieces(signal, kInputRate, [&](std::span<float> piece) { c.run(piece); });
    loudness = c.last().loudness_lufs.value_or(-999.0f);
  });

  const double both = best_seconds([&] {
    Chain c;
    auto enc = *encoder::Mp3Encoder::create(kBitrate, kEngineRate);
    auto signal = at_input_rate;
    in_pieces(signal, kInputRate, [&](std::span<float> piece) {
      frames.clear();
      enc.encode(c.run(piece), frames);
    });
  });

  const auto row = [](const char* what, double seconds) {
    fmt::print("{:<70} {:>8.3f} s {:>9.1f}x\n", what, seconds, kSeconds / seconds);
  };
  fmt::print("audio path, {:.0f} s of stereo programme, thread CPU time, best of {} rounds\n",
             kSeconds, kRounds);
  fmt::print("{:<70} {:>10} {:>10}\n", "", "time", "real time");
  row("LAME alone, 128 kbps, 44.1 kHz", lame);
  row("chain alone: resample 48 -> 44.1 kHz, gain, leveller, limiter, meter", chain);
  row("chain + LAME", both);
  const double share = 100.0 * chain / lame;
  fmt::print("chain costs {:.1f} % of LAME's time (target below 10 %): {}\n", share,
             share < 10.0 ? "met" : "MISSED");
  fmt::print("whole path runs at {:.1f}x real time (target above 50x): {}\n", kSeconds / both,
             kSeconds / both > 50.0 ? "met" : "MISSED");
  fmt::print("({} MP3 bytes per minute; last short-term loudness {:.1f} LUFS)\n", mp3_bytes,
             loudness);
  return 0;
}
