#include "testing/pulse/tone_feeder.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "testing/pulse/pulse_server.hpp"

namespace korvale::testkit {

namespace {

// The bytes in the fifo that the pipe source has not read yet; none when it cannot be opened
// (no reader) or asked.
std::optional<std::size_t> unread_bytes(const std::filesystem::path& fifo) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  int queued = 0;
  const bool asked = ::ioctl(fd, FIONREAD, &queued) == 0;
  ::close(fd);
  if (!asked || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

// One second of the tone: a whole number of its periods, so that it loops without a seam.
std::vector<std::int16_t> tone_second(double level) {
  constexpr std::size_t kFrames = 48000;
  constexpr double kStep = 2 * std::numbers::pi * 440.0 / static_cast<double>(kFrames);
  std::vector<std::int16_t> samples(2 * kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    samples[2 * i] = samples[2 * i + 1] =
        static_cast<std::int16_t>(level * 32767.0 * std::sin(kStep * static_cast<double>(i)));
  }
  return samples;
}

}  // namespace

ToneFeeder::ToneFeeder(std::filesystem::path fifo, double level)
    : ToneFeeder(std::move(fifo), tone_second(level)) {}

ToneFeeder::ToneFeeder(std::filesystem::path fifo, std::vector<std::int16_t> loop)
    : thread_([this, fifo = std::move(fifo), loop = std::move(loop)] { run(fifo, loop); }) {}

ToneFeeder::~ToneFeeder() {
  stop_ = true;
  thread_.join();
}

void ToneFeeder::run(const std::filesystem::path& fifo, const std::vector<std::int16_t>& loop) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPiece = std::chrono::milliseconds(20);
  std::vector<std::int16_t> piece(2 * 960);  // 20 ms, stereo
  const std::size_t most_unread = kMostAhead / kPiece * piece.size() * sizeof(std::int16_t);
  std::size_t at = 0;
  auto next = Clock::now();
  while (!stop_) {
    for (auto& sample : piece) {
      sample = loop.empty() ? std::int16_t{0} : loop[at];
      at = loop.empty() ? 0 : (at + 1) % loop.size();
    }
    // Unread audio is what the source would hand over in one burst once it records; beyond
    // kMostAhead the piece is gone, as a microphone's sound is when nobody records it.
    if (const auto unread = unread_bytes(fifo); !unread || *unread < most_unread) {
      while (!stop_ && !feed_fifo(fifo, piece)) {
        std::this_thread::sleep_for(kPiece);
        next = Clock::now();
      }
    }
    next += kPiece;
    if (Clock::now() - next > kMostAhead) next = Clock::now();
    std::this_thread::sleep_until(next);
  }
}

}  // namespace korvale::testkit
