#include "testing/pulse/tone_feeder.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "testing/pulse/pulse_server.hpp"

namespace korvale::testkit {

ToneFeeder::ToneFeeder(std::filesystem::path fifo, double level)
    : thread_([this, fifo = std::move(fifo), level] { run(fifo, level); }) {}

ToneFeeder::~ToneFeeder() {
  stop_ = true;
  thread_.join();
}

void ToneFeeder::run(const std::filesystem::path& fifo, double level) {
  using Clock = std::chrono::steady_clock;
  constexpr double kRate = 48000.0;
  constexpr double kStep = 2 * std::numbers::pi * 440.0 / kRate;
  constexpr auto kPiece = std::chrono::milliseconds(20);
  std::vector<std::int16_t> piece(2 * 960);  // 20 ms, stereo
  double phase = 0.0;
  auto next = Clock::now();
  while (!stop_) {
    for (std::size_t i = 0; i < piece.size(); i += 2) {
      piece[i] = piece[i + 1] = static_cast<std::int16_t>(level * 32767.0 * std::sin(phase));
      phase = std::fmod(phase + kStep, 2 * std::numbers::pi);
    }
    while (!stop_ && !feed_fifo(fifo, piece)) {
      std::this_thread::sleep_for(kPiece);
      next = Clock::now();
    }
    next += kPiece;
    if (Clock::now() - next > std::chrono::seconds(1)) next = Clock::now();
    std::this_thread::sleep_until(next);
  }
}

}  // namespace korvale::testkit
