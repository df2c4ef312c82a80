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

}  // namespace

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
  const std::size_t most_unread = kMostAhead / kPiece * piece.size() * sizeof(std::int16_t);
  double phase = 0.0;
  auto next = Clock::now();
  while (!stop_) {
    for (std::size_t i = 0; i < piece.size(); i += 2) {
      piece[i] = piece[i + 1] = static_cast<std::int16_t>(level * 32767.0 * std::sin(phase));
      phase = std::fmod(phase + kStep, 2 * std::numbers::pi);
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
