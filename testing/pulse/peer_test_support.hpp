#pragma once
// Test support for the peer tests on a live PulseAudio daemon.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <expected>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/audio/input_health.hpp"
#include "core/audio/open_input.hpp"

namespace korvale::audio::pulse::peer_test {

// The value, or a test failure (thrown) with the error's text.
template <class T>
T must(std::expected<T, std::string> value) {
  if (!value) throw std::runtime_error(value.error());
  return std::move(*value);
}
inline void must(std::expected<void, std::string> value) {
  if (!value) throw std::runtime_error(value.error());
}

// Reads the input's ring until done(samples so far) holds or the time is up (real time: a
// live peer); returns everything read.
template <class Done>
std::vector<float> collect(OpenInput& input, std::chrono::milliseconds limit, Done done) {
  std::vector<float> out;
  std::vector<float> chunk(4096);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done(out) && std::chrono::steady_clock::now() < until) {
    const std::size_t n = input.consumer.pop(chunk);
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return out;
}

inline constexpr double kRate = 48000;

// A sine's amplitude in the left channel of interleaved stereo at 48 kHz (Goertzel), 0 to 1.
// Over half a second the bins are 2 Hz wide: a tone 100 Hz away shows only as leakage.
inline double amplitude(const std::vector<float>& stereo, double freq) {
  const double w = 2 * std::numbers::pi * freq / kRate;
  double s1 = 0, s2 = 0;
  const std::size_t frames = stereo.size() / 2;
  for (std::size_t f = 0; f < frames; ++f) {
    const double s = stereo[2 * f] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return frames ? 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(frames) : 0.0;
}

// The samples of the last half second of 48 kHz stereo.
inline std::vector<float> tail(const std::vector<float>& samples) {
  const std::size_t n = std::min<std::size_t>(samples.size(), 48000);
  return {samples.end() - static_cast<std::ptrdiff_t>(n), samples.end()};
}

}  // namespace korvale::audio::pulse::peer_test
