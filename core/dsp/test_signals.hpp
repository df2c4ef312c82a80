/*
 * Generates whole test signals in memory. The generators turn a length in seconds into a frame
 * count, dropping any fraction, and return two floats for each frame. Tests join such pieces with
 * append, for example a burst followed by a tone.
 */
#pragma once
// Test and benchmark signals: interleaved stereo, deterministic.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace korvale::dsp::test {

// The phase starts at 0 on each call, so joined tones jump at the seam unless the first ends on a
// whole period.
inline std::vector<float> sine(unsigned rate, double hz, double amplitude, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto s = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
    out[2 * i] = s;
    out[2 * i + 1] = s;
  }
  return out;
}

inline std::vector<float> silence(unsigned rate, double seconds) {
  return std::vector<float>(2 * static_cast<std::size_t>(seconds * rate), 0.0f);
}

// Pink noise (Paul Kellet's filter on white noise), independent per channel, peaks near amplitude.
inline std::vector<float> pink_noise(unsigned rate, double amplitude, double seconds,
                                     unsigned seed = 7) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(2 * frames);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> white(-1.0, 1.0);
  // One random generator runs on through both channels, which keeps them different; the same seed
  // repeats both.
  for (int c = 0; c < 2; ++c) {
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double w = white(rng);
      b0 = 0.99886 * b0 + w * 0.0555179;
      b1 = 0.99332 * b1 + w * 0.0750759;
      b2 = 0.96900 * b2 + w * 0.1538520;
      b3 = 0.86650 * b3 + w * 0.3104856;
      b4 = 0.55000 * b4 + w * 0.5329522;
      b5 = -0.7616 * b5 - w * 0.0168980;
      const double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
      // Set after the sum, so b6 adds the white noise of the previous sample.
      b6 = w * 0.115926;
      out[2 * i + c] = static_cast<float>(amplitude * pink / 5.0);
    }
  }
  return out;
}

// The two vectors must be distinct: insert may not read from the vector it grows.
inline void append(std::vector<float>& to, const std::vector<float>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace korvale::dsp::test
