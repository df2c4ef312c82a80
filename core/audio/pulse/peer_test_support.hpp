#pragma once
// Test support for the peer tests on a live PulseAudio daemon.
#include <chrono>
#include <cstddef>
#include <expected>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

}  // namespace korvale::audio::pulse::peer_test
